// Ticks per second of the unmodified program against the simulated board: each tick ends with
// one command handshake, so the board's accepted commands after start-up count the ticks. The
// same machine's pauses cost any event loop its ticks, so a bare 10 ms timer in its own process
// counts its ticks at the same time, and the target is a share of the reference's. Beside the
// rate, what the ticks cost: the program's CPU time, how late they began, and how long the
// board's answers took.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "bench/bench.h"
#include "tests/e2e/program_runner.h"
#include "tests/support/pty_board.h"
#include "tests/support/wait_until.h"

namespace varnel::bench {

namespace {

using namespace std::chrono_literals;
using test::PortSetup;
using test::ProgramRunner;
using test::PtyBoard;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string spread(std::vector<double> values) {
    return format("median %.1f, 90th %.1f, max %.1f ms", median(values), percentile(values, 0.9),
                  percentile(values, 1));
}

// Times the bytes the program writes, as the board receives them: a thread woken by each byte
// the board records notes the time it sees it. It runs at real-time priority where it may (the
// bench runs as root), so that on a busy machine the times are the board's, not the watcher's.
class LineWatch {
  public:
    explicit LineWatch(const PtyBoard& board)
        : board_(board), thread_([this, from = board.received().size()] { watch(from); }) {
        const sched_param priority{1};
        realTime_ = ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &priority) == 0;
    }

    ~LineWatch() { stop(); }
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // Stops watching; what cost the ticks.
    std::string report() {
        stop();
        // A tick begins with an input request (0xCC) and sends its command after a header
        // (0xAA). The board reports no inputs, so neither the echo nor a command is one of them.
        const auto isRequest = [](unsigned char b) { return b == 0xCC || b == 0xAA; };
        std::vector<double> late, answers;
        int givenUp = 0;
        std::optional<Clock::time_point> slot, lastStart;
        for (size_t i = 0; i < seen_.size(); ++i) {
            const Seen& byte = seen_[i];
            if (byte.value == 0xCC) {
                // The slot this tick was due in, as a precise 10 ms timer keeps them: one
                // interval after the last slot, or after the last start where that start came
                // more than an interval late. A start before its slot shows that the first
                // start, which set the slots, was itself late: the slots move back to it.
                if (slot) {
                    *slot += 10ms;
                    if (*slot < *lastStart) *slot = *lastStart + 10ms;
                    if (byte.at < *slot) *slot = byte.at;
                    late.push_back(ms(byte.at - *slot));
                } else {
                    slot = byte.at;
                }
                lastStart = byte.at;
            }
            if (!isRequest(byte.value) || i + 1 == seen_.size()) continue;
            const Seen& next = seen_[i + 1];
            if (isRequest(next.value))
                ++givenUp;  // the program waited out its polls and went on
            else if (byte.alone && next.alone)
                answers.push_back(ms(next.at - byte.at));
        }
        return "tick starts after their 10 ms slot: " + spread(late) +
               "; answers, from a request or header to the program's next byte: " +
               spread(answers) + format("; handshakes given up at the first answer: %d", givenUp) +
               (realTime_ ? "" : "; times taken at ordinary priority");
    }

  private:
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    struct Seen {
        Clock::time_point at;
        unsigned char value;
        bool alone;  // the only new byte when it was seen, so its time is its own
    };

    void watch(size_t count) {
        while (!stop_.load(std::memory_order_relaxed)) {
            board_.waitForReceived(count + 1, 20ms);
            const auto now = Clock::now();
            const std::string received = board_.received();
            for (size_t i = count; i < received.size(); ++i)
                seen_.push_back(
                    {now, static_cast<unsigned char>(received[i]), received.size() == count + 1});
            count = std::max(count, received.size());
        }
    }

    const PtyBoard& board_;
    std::atomic<bool> stop_{false};
    std::vector<Seen> seen_;  // touched by the thread until it is joined
    bool realTime_ = false;
    std::thread thread_;
};

// The bare 10 ms timer in its own process, started beside a measurement.
class Reference {
  public:
    Reference() : child_(spawn({VARNEL_REFERENCE_TIMER}, true)) {}
    ~Reference() {
        if (!child_) return;
        ::close(child_->input);
        ::close(child_->output);
        ::kill(child_->pid, SIGKILL);
        ::waitpid(child_->pid, nullptr, 0);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    // Whether it has begun ticking.
    bool ready() { return child_ && readLine(child_->output, std::chrono::seconds(10)) == "ready"; }

    // Its ticks from `from` to `to`; nothing if it gave no count.
    std::optional<long> ticks(Clock::time_point from, Clock::time_point to) {
        const auto ns = [](Clock::time_point at) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch())
                    .count());
        };
        const std::string span = format("%lld %lld\n", ns(from), ns(to));
        if (::write(child_->input, span.data(), span.size()) != static_cast<ssize_t>(span.size()))
            return std::nullopt;
        const auto count = readLine(child_->output, std::chrono::seconds(10));
        if (!count || count->empty()) return std::nullopt;
        return std::stol(*count);
    }

  private:
    std::optional<Child> child_;
};

// User and system CPU time of a process so far, in seconds.
std::optional<double> cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // From the state on: utime and stime are the 12th and 13th fields.
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    unsigned long long user = 0, system = 0;
    if (!(rest >> user >> system)) return std::nullopt;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

enum class Board { AtOnce, Paced, Silent };

struct Setting {
    Board board;
    const char* measure;
    // Of the reference's ticks; none where no target applies.
    std::optional<double> target;
};

constexpr Setting kSettings[] = {
    {Board::AtOnce, "ticks per second, board answering at once (%d s)", 0.98},
    {Board::Paced, "ticks per second, every byte paced at 9600 baud (%d s)", 0.96},
    {Board::Silent, "ticks begun per second, board silent after start-up (%d s)", std::nullopt},
};

Row measure(const Setting& setting, int seconds) {
    const bool silent = setting.board == Board::Silent;
    Row row{format(setting.measure, seconds), "",
            setting.target ? format(">= %.2f of the reference", *setting.target) : "", ""};
    Reference reference;
    PtyBoard board;
    board.setPaced(setting.board == Board::Paced);
    ProgramRunner program(PortSetup::device(board.path()), PortSetup::absent());
    // Start-up is over once a few ticks have gone by.
    if (!test::waitUntil([&] { return board.commands().size() >= 5 || !program.running(); }, 10s) ||
        !program.running()) {
        row.figure = "n/a: the program did not start ticking: " + program.errors();
        return row;
    }
    if (silent) {
        // The board goes quiet once the program has found it; a tick under way ends first.
        board.setSilent(true);
        std::this_thread::sleep_for(200ms);
    }
    if (!reference.ready()) {
        row.figure = "n/a: the reference timer did not start";
        return row;
    }
    std::optional<LineWatch> watch;
    if (!silent) watch.emplace(board);
    const auto requests = [&board] {
        const std::string received = board.received();
        return std::count(received.begin(), received.end(), '\xCC');
    };
    const size_t before = board.commands().size();
    const auto requestsBefore = requests();
    const auto cpuBefore = cpuSeconds(program.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
    const size_t after = board.commands().size();
    const auto requestsAfter = requests();
    const auto cpuAfter = cpuSeconds(program.pid());
    const auto end = Clock::now();
    const double elapsed = std::chrono::duration<double>(end - start).count();
    const auto referenceTicks = reference.ticks(start, end);
    // Taken before the program closes, so the bytes of its exit are not among them.
    const std::string costs = watch ? watch->report() : "";
    program.askToClose();
    const auto status = program.waitForExit(10s);

    // Every tick begins with an input request, acknowledged or not; with a board that answers,
    // each tick ends with an accepted command.
    const double begun = static_cast<double>(requestsAfter - requestsBefore) / elapsed;
    const double rate = silent ? begun : static_cast<double>(after - before) / elapsed;
    const double referenceRate = referenceTicks ? *referenceTicks / elapsed : 0;
    const double ratio = referenceRate > 0 ? rate / referenceRate : 0;
    std::string cpu = "n/a";
    if (cpuBefore && cpuAfter)
        cpu = format("%.0f ms per s", (*cpuAfter - *cpuBefore) * 1000 / elapsed);
    row.figure = format("%.1f /s, reference %s, ratio %s; CPU %s", rate,
                        referenceTicks ? format("%.1f /s", referenceRate).c_str() : "n/a",
                        referenceRate > 0 ? format("%.3f", ratio).c_str() : "n/a", cpu.c_str());
    if (watch) row.figure += format(" (ticks begun %.1f /s; ", begun) + costs + ")";
    // A board that goes quiet is reported on stderr, as it should be.
    const bool cleanErrors = silent || program.errors().empty();
    if (!cleanErrors) row.figure += "; stderr: " + program.errors();
    if (status != 0) row.figure += "; did not exit cleanly";
    if (setting.target)
        row.met =
            verdict(referenceRate > 0 && ratio >= *setting.target && cleanErrors && status == 0);
    return row;
}

}  // namespace

std::vector<Row> lineRate(int seconds) {
    const std::string why = ProgramRunner::unavailableReason();
    if (!why.empty())
        return {{"ticks per second against the simulated board", "n/a: " + why,
                 format(">= %.2f of the reference", *kSettings[0].target), ""}};
    std::vector<Row> rows;
    for (const Setting& setting : kSettings) rows.push_back(measure(setting, seconds));
    return rows;
}

}  // namespace varnel::bench
