// The measurements that bench_all prints as one table.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnel::bench {

struct Row {
    std::string measure;
    std::string figure;
    std::string target;
    std::string met;  // "yes", "no", or "" where no target applies
};

std::string verdict(bool met);
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// Median of the values (sorted in place); 0 for none.
double median(std::vector<double>& values);
// A share of the sorted values, 0..1.
double percentile(std::vector<double>& values, double share);

// A process started with a pipe on its stdout and, if asked, one on its stdin.
struct Child {
    pid_t pid = -1;
    int input = -1;  // its stdin, -1 without
    int output = -1;
};
// Starts args[0] with `args`; nothing if it could not.
std::optional<Child> spawn(const std::vector<std::string>& args, bool withInput);
// Reads from `fd` up to a newline (dropped) or its end; nothing if none came within `timeout`.
std::optional<std::string> readLine(int fd, std::chrono::milliseconds timeout);

// The unmodified program against the simulated board, answering at once, paced and silent,
// each beside a bare 10 ms timer in its own process; needs root.
std::vector<Row> lineRate(int seconds);
// The empty bounded wait of the link on the POSIX control.
std::vector<Row> emptyWait();
// One tick's own work and memory, in process, with no board.
std::vector<Row> tickWork();
// Start-up to the first tick with no board, measured from the spawn of a process that starts
// the console as the program does. `self` is this program's path.
std::vector<Row> startUp(const std::string& self);
// The process that startUp spawns; returns its exit status.
int startUpChild(int argc, char** argv);

}  // namespace varnel::bench
