// Runs the unmodified program with serial ports 1 and 2 pointed at chosen devices, in a
// private mount namespace where /dev is rebuilt with just what the program needs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnel::test {

struct PortSetup {
    enum class Kind { Absent, NotATerminal, Device };
    Kind kind = Kind::NotATerminal;
    std::string path;  // with Kind::Device

    static PortSetup absent() { return {Kind::Absent, {}}; }
    static PortSetup notATerminal() { return {Kind::NotATerminal, {}}; }
    static PortSetup device(std::string path) { return {Kind::Device, std::move(path)}; }
};

// How the parent leaves the program's signals and standard descriptors. By default every signal
// is at its default action and unblocked, stdin and stdout are on /dev/null and stderr goes into
// a file the test reads.
struct Surroundings {
    enum class Descriptors {
        Open,
        // stderr into a pipe whose reader has gone, as `varnel 2>&1 | less` once less has quit.
        StderrIntoAPipeWithoutReader,
        // 0, 1 and 2 all closed.
        StandardClosed,
        // 1 and 2 closed, 0 open.
        StdoutAndStderrClosed,
        // stderr into a pipe already full that nobody reads, as `varnel 2>&1 | less` while the
        // pager waits, until ProgramRunner::letStderrFlow.
        StderrIntoAFullPipe,
        // stderr on a terminal whose output is stopped, as after Ctrl+S, until
        // ProgramRunner::letStderrFlow.
        StderrOnAStoppedTerminal,
    };
    // Set to be ignored, as nohup does with SIGHUP.
    std::vector<int> ignoredSignals;
    Descriptors descriptors = Descriptors::Open;
    // The X server the program shows its windows on (":N"), as an operator's DISPLAY; empty for
    // none, and the windows are drawn offscreen.
    std::string display;
};

class ProgramRunner {
  public:
    // Empty when namespaces can be used here, else why not.
    static std::string unavailableReason();

    // `preload`: libraries the program is started with (LD_PRELOAD), empty for none.
    // `unprivileged`: the program runs as the user nobody, as an operator outside the group
    // that owns the serial devices would.
    ProgramRunner(PortSetup port1, PortSetup port2, std::string pictureDir = {},
                  std::string preload = {}, bool unprivileged = false,
                  Surroundings surroundings = {});
    ~ProgramRunner();
    ProgramRunner(const ProgramRunner&) = delete;
    ProgramRunner& operator=(const ProgramRunner&) = delete;

    bool running();
    // Asks the program to close, as the window system's close does.
    void askToClose();
    void sendSignal(int number);
    // Waits for the end; the exit status (or 128 + signal), nothing on timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // What the program wrote to stderr; with stderr held, what has come out since it flows.
    std::string errors() const;
    // Reads the full pipe from now on, or starts the stopped terminal's output again.
    void letStderrFlow();
    // Whether the running program has `descriptor` open on /dev/null.
    bool onDevNull(int descriptor) const;
    // The program's process: the runner's shell and wrappers exec it, so it keeps their id.
    pid_t pid() const { return pid_; }
    // The folder the program runs from (its pictures are there).
    const std::string& programDir() const { return programDir_; }

  private:
    std::string workDir_;
    std::string programDir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    // With stderr held: the pipe's read end or the terminal's master side, the terminal itself
    // (-1 for the pipe), and the bytes put in the pipe to fill it, which are not the program's.
    int heldStderr_ = -1;
    int stoppedTerminal_ = -1;
    mutable size_t filler_ = 0;
    bool flowing_ = false;
    mutable std::string held_;
};

}  // namespace varnel::test
