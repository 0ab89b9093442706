// Runs every benchmark and prints one markdown table, with the machine it ran on.
//
//   bench_all [--seconds N]   N: length of each ticks-per-second run (10)
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/bench.h"

// The environment that posix_spawn hands to each child, so children see the QT_QPA_PLATFORM and
// XDG_RUNTIME_DIR that main sets.
extern char** environ;

namespace varnel::bench {

std::string verdict(bool met) {
    return met ? "yes" : "no";
}

// Text longer than 511 characters is cut there; vsnprintf still ends the buffer with a terminator.
std::string format(const char* pattern, ...) {
    char text[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

double median(std::vector<double>& values) {
    return percentile(values, 0.5);
}

// Sorts the caller's vector, then takes the floored index share × count, capped at the last. With
// 10 values, 0.5 gives index 5 (the upper middle), 0.9 gives index 9, and 1 gives min(9, 10) = 9,
// the maximum.
double percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    return values[at];
}

std::optional<Child> spawn(const std::vector<std::string>& args, bool withInput) {
    // Both ends are closed on exec, so that no other child holds them; dup2 gives the child its
    // own copies without that flag.
    int out[2], in[2] = {-1, -1};
    // Without withInput, `in` stays {-1, -1}, so child.input comes back as -1.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    // SIGPIPE, which this process ignores, is at its default in the child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (withInput) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    // posix_spawn does no PATH search, so args[0] must be a path to the program.
    const int error = posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    if (withInput) ::close(in[0]);
    child.output = out[0];
    child.input = in[1];
    if (error == 0) return child;
    ::close(child.output);
    if (withInput) ::close(child.input);
    return std::nullopt;
}

// Reads one byte at a time so nothing past the newline is taken from `fd`, leaving later lines for
// later calls. The timeout bounds the whole line, not each byte.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // At end of file, a partial line is returned; nothing read gives nothing.
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line += c;
    }
}

namespace {

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string machine() {
    utsname name{};
    ::uname(&name);
    return format("%ld CPUs, %s; Linux %s; %s build%s", ::sysconf(_SC_NPROCESSORS_ONLN),
                  cpuModel().c_str(), name.release, VARNEL_BUILD_TYPE,
                  VARNEL_SANITIZED ? " with ASan and UBSan" : "");
}

}  // namespace

}  // namespace varnel::bench

int main(int argc, char** argv) {
    using namespace varnel::bench;
    // Checked before the usage test, because startUp runs this program again with this flag and
    // two port paths.
    if (argc >= 2 && std::strcmp(argv[1], "--startup-child") == 0) return startUpChild(argc, argv);
    int seconds = 10;
    // atoi yields 0 for text that is not a number, and the test below rejects that.
    if (argc == 3 && std::strcmp(argv[1], "--seconds") == 0) seconds = std::atoi(argv[2]);
    if (seconds < 1 || (argc != 1 && argc != 3)) {
        std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
        return 2;
    }
    // A child that died before its pipe was written to is reported, not fatal.
    std::signal(SIGPIPE, SIG_IGN);
    // Lets the window be built with no display unless the caller chose a platform; spawned
    // children inherit the value.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char runtimeDir[] = "/tmp/varnel-bench.XXXXXX";
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr && ::mkdtemp(runtimeDir) != nullptr)
        ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
    char self[4096];
    // readlink does not terminate the text; on failure `length` is -1 and `self` becomes empty.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = '\0';

    std::vector<Row> rows;
    // Progress goes to stderr so stdout carries only the table.
    std::fprintf(stderr, "bench_all: ticks per second against the simulated board...\n");
    for (Row& row : lineRate(seconds)) rows.push_back(row);
    std::fprintf(stderr, "bench_all: start-up...\n");
    for (Row& row : startUp(self)) rows.push_back(row);
    std::fprintf(stderr, "bench_all: empty bounded wait...\n");
    for (Row& row : emptyWait()) rows.push_back(row);
    std::fprintf(stderr, "bench_all: 100,000 ticks in process...\n");
    {
        // tickWork builds the window in this process and needs the application; the block destroys
        // it before the table is printed.
        QApplication app(argc, argv);
        for (Row& row : tickWork()) rows.push_back(row);
    }

    std::printf("Machine: %s\n\n", machine().c_str());
    std::printf("| measure | figure | target | met |\n|---|---|---|---|\n");
    // A row with no target or verdict shows "-" in that column.
    for (const Row& row : rows)
        std::printf("| %s | %s | %s | %s |\n", row.measure.c_str(), row.figure.c_str(),
                    row.target.empty() ? "-" : row.target.c_str(),
                    row.met.empty() ? "-" : row.met.c_str());
    if (std::strcmp(runtimeDir, "/tmp/varnel-bench.XXXXXX") != 0) ::rmdir(runtimeDir);
    return 0;
}
