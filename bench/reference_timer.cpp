// A bare event loop with a 10 ms precise timer that does nothing but note when it fired: how many
// ticks this machine gives any such loop. bench_all runs it beside the console, at the same time,
// so that both meet the same pauses of the machine.
//
// It prints "ready" after its first tick, then notes its ticks until a line "<from> <to>" arrives
// on stdin (nanoseconds on the monotonic clock, which every process shares), and prints how many
// of its ticks fell in that span.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

long long monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<long long> ticks;
    ticks.reserve(100000);
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ticks.push_back(monotonicNs());
        if (ticks.size() == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });

    std::string request;
    long long from = 0, to = 0;
    int status = 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[128];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) request.append(chunk, static_cast<size_t>(n));
        if (request.find('\n') != std::string::npos) {
            if (std::sscanf(request.c_str(), "%lld %lld", &from, &to) == 2) status = 0;
            app.quit();
        } else if (n <= 0) {
            app.quit();  // stdin ended without a span
        }
    });

    timer.start();
    app.exec();
    if (status != 0) {
        std::fprintf(stderr, "reference_timer: expected \"<from> <to>\" on stdin\n");
        return status;
    }
    long long count = 0;
    for (const long long at : ticks) count += at >= from && at <= to;
    std::printf("%lld\n", count);
    return 0;
}
