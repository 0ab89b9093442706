/*
 * Runs a private copy of the program inside a new private mount namespace, where a shell script
 * saves the real /dev, covers /dev with a tmpfs, binds back a few device nodes plus pts and shm,
 * and sets up the two serial ports before exec'ing the program. The constructor copies the program
 * and its .jpg pictures into a temporary work folder and prepares any held stderr (a full pipe or
 * a stopped terminal) before forking. The child then sets the environment, signals and descriptors
 * and execs unshare with the script. running() reaps the child once and caches its status, and
 * askToClose, sendSignal and waitForExit all rely on that. The destructor kills a program still
 * running, closes held descriptors and removes the work folder.
 */
#include "tests/e2e/program_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace varnel::test {

namespace fs = std::filesystem;

namespace {

// Wraps the string in single quotes for sh, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// With Absent, /dev/ttySn does not exist in the new /dev; with NotATerminal it is an empty regular
// file; with Device, the pty slave is bind-mounted over an empty file. The path is made relative
// to /dev because /dev is already the tmpfs by then: /dev/pts/3 becomes "$old/pts/3".
std::string portScript(const char* node, const PortSetup& port) {
    switch (port.kind) {
        case PortSetup::Kind::Absent:
            return "";
        case PortSetup::Kind::NotATerminal:
            return std::string("touch /dev/") + node + "\n";
        case PortSetup::Kind::Device:
            // The pty slave is reached through the saved /dev.
            return std::string("touch /dev/") + node + "\nmount --bind \"$old/" +
                   fs::path(port.path).lexically_relative("/dev").string() + "\" /dev/" + node +
                   "\n";
    }
    return "";
}

// Where stderr goes: the descriptor the pipe without reader, or the held stderr, waits on in
// the script.
constexpr int kPipeWithoutReader = 9;

// A pipe that takes no byte more: its read end, its write end (blocking, for the program) and
// how many bytes fill it.
struct FullPipe {
    int readEnd;
    int writeEnd;
    size_t filler;
};
// The write end is non-blocking while filling, so the loop ends when write fails instead of
// hanging. The write end is then made blocking again so the program's stderr writes block, and the
// read end non-blocking so errors() never waits. filler lets errors() drop these bytes.
FullPipe fullPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, '.');
    size_t filler = 0;
    // Whole pages first, then single bytes into what room is left.
    for (size_t size : {page.size(), size_t{1}})
        for (ssize_t wrote; (wrote = ::write(ends[1], page.data(), size)) > 0;)
            filler += static_cast<size_t>(wrote);
    ::fcntl(ends[1], F_SETFL, 0);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return {ends[0], ends[1], filler};
}

// A terminal whose output is stopped: its master side and the terminal itself.
std::pair<int, int> stoppedTerminal() {
    // Non-blocking so errors() can drain the master without waiting; O_NOCTTY keeps the terminal
    // from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Output stays suspended until letStderrFlow restarts it with TCOON.
    if (terminal < 0 || ::tcflow(terminal, TCOOFF) != 0)
        throw std::runtime_error("cannot stop the pseudo-terminal's output");
    return {master, terminal};
}

// The redirections of the program's own command line.
std::string descriptorRedirections(Surroundings::Descriptors descriptors) {
    // The three held cases move stderr onto descriptor 9 and then close 9, e.g. " 2>&9 9>&-", so
    // the program holds the pipe or terminal only as its stderr.
    switch (descriptors) {
        case Surroundings::Descriptors::Open:
            return "";
        case Surroundings::Descriptors::StderrIntoAPipeWithoutReader:
        case Surroundings::Descriptors::StderrIntoAFullPipe:
        case Surroundings::Descriptors::StderrOnAStoppedTerminal:
            return " 2>&" + std::to_string(kPipeWithoutReader) + " " +
                   std::to_string(kPipeWithoutReader) + ">&-";
        case Surroundings::Descriptors::StandardClosed:
            return " <&- >&- 2>&-";
        case Surroundings::Descriptors::StdoutAndStderrClosed:
            return " >&- 2>&-";
    }
    return "";
}

}  // namespace

// The last probe really mounts a tmpfs over /dev, which is the step the script needs. Private
// propagation keeps that mount out of the host's namespace.
std::string ProgramRunner::unavailableReason() {
    if (::geteuid() != 0) return "not root: a mount namespace with bind mounts needs root";
    if (std::system("unshare --mount true >/dev/null 2>&1") != 0)
        return "unshare --mount is refused on this machine";
    if (std::system("unshare --mount --propagation private sh -c "
                    "'mount -t tmpfs varnel-probe /dev' >/dev/null 2>&1") != 0)
        return "mounting inside a private mount namespace is refused on this machine";
    return {};
}

ProgramRunner::ProgramRunner(PortSetup port1, PortSetup port2, std::string pictureDir,
                             std::string preload, bool unprivileged, Surroundings surroundings) {
    char tmpl[] = "/tmp/varnel-e2e.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    workDir_ = tmpl;
    // A copy of the program with its pictures, so a test may remove one.
    programDir_ = workDir_ + "/program";
    fs::create_directories(programDir_);
    fs::create_directories(workDir_ + "/olddev");
    const std::string runtimeDir = workDir_ + "/runtime";
    fs::create_directories(runtimeDir);
    // Owner-only access (0700) on the runtime folder.
    fs::permissions(runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    // The work folder becomes 755 so uid 65534 can reach the program copy, and the runtime folder
    // is handed to the same uid and gid that setpriv switches to.
    if (unprivileged) {
        constexpr uid_t kNobody = 65534;
        fs::permissions(workDir_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        if (::chown(runtimeDir.c_str(), kNobody, kNobody) != 0)
            throw std::runtime_error("cannot hand the runtime folder to nobody");
    }
    const fs::path program = VARNEL_PROGRAM;
    fs::copy_file(program, programDir_ + "/varnel");
    // Pictures come from pictureDir, or from beside the program when it is empty; only .jpg files
    // are copied.
    const fs::path pictures = pictureDir.empty() ? program.parent_path() : fs::path(pictureDir);
    for (const auto& entry : fs::directory_iterator(pictures))
        if (entry.path().extension() == ".jpg")
            fs::copy_file(entry.path(), programDir_ + "/" + entry.path().filename().string());

    std::ostringstream script;
    // set -e stops the script at the first failed step rather than exec'ing the program in a
    // half-built /dev. --rbind keeps the old /dev and its submounts reachable under $old once the
    // tmpfs hides /dev.
    script << "set -e\n"
           << "old=" << quoted(workDir_ + "/olddev") << "\n"
           << "mount --rbind /dev \"$old\"\n"
           << "mount -t tmpfs -o mode=755 varnel-dev /dev\n"
           << "for n in null zero full random urandom tty ptmx; do [ -e \"$old/$n\" ] || "
              "continue; touch /dev/$n; mount --bind \"$old/$n\" /dev/$n; done\n"
           << "for d in pts shm; do [ -d \"$old/$d\" ] || continue; mkdir /dev/$d; "
              "mount --rbind \"$old/$d\" /dev/$d; done\n"
           << portScript("ttyS0", port1) << portScript("ttyS1", port2);
    if (!preload.empty()) script << "export LD_PRELOAD=" << quoted(preload) << "\n";
    // An ignored signal stays ignored across exec.
    for (int signal : surroundings.ignoredSignals)
        script << "trap '' " << ::sigabbrev_np(signal) << "\n";
    // exec makes the program replace the shell, and setpriv execs it in turn, so pid_ ends up as
    // the program's own process.
    script << "exec " << (unprivileged ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "")
           << quoted(programDir_ + "/varnel") << descriptorRedirections(surroundings.descriptors)
           << "\n";
    const std::string scriptText = script.str();
    const std::string errorsPath = workDir_ + "/stderr.txt";
    // What the program gets as stderr when it is held.
    int heldWrite = -1;
    // Set up before the fork so the child inherits heldWrite.
    if (surroundings.descriptors == Surroundings::Descriptors::StderrIntoAFullPipe) {
        const FullPipe pipe = fullPipe();
        heldStderr_ = pipe.readEnd;
        heldWrite = pipe.writeEnd;
        filler_ = pipe.filler;
    } else if (surroundings.descriptors == Surroundings::Descriptors::StderrOnAStoppedTerminal) {
        std::tie(heldStderr_, stoppedTerminal_) = stoppedTerminal();
        // A separate close-on-exec duplicate, so the parent can close it after the fork (below)
        // while keeping stoppedTerminal_ for letStderrFlow.
        heldWrite = ::fcntl(stoppedTerminal_, F_DUPFD_CLOEXEC, 0);
    }

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // An empty display selects the offscreen platform; otherwise xcb on the given server.
        if (surroundings.display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", surroundings.display.c_str(), 1);
        }
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        ::unsetenv("ASAN_OPTIONS");  // the program may be a sanitized build; keep its defaults
        // The signals as a plain parent leaves them, whatever this process does with its own.
        for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
        // An empty mask unblocks every signal, as the default Surroundings promise.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The read end is closed at once, so the program's writes to this pipe raise SIGPIPE or
        // fail with EPIPE.
        if (surroundings.descriptors == Surroundings::Descriptors::StderrIntoAPipeWithoutReader) {
            int ends[2];
            if (::pipe(ends) != 0) ::_exit(127);
            ::close(ends[0]);
            // If pipe() already returned 9, closing ends[1] would lose the pipe.
            if (ends[1] != kPipeWithoutReader) {
                if (::dup2(ends[1], kPipeWithoutReader) < 0) ::_exit(127);
                ::close(ends[1]);
            }
        }
        // heldWrite is close-on-exec. dup2 onto itself would keep that flag, so when it is already
        // 9 the flag is cleared directly; otherwise dup2 makes a copy without it.
        if (heldWrite == kPipeWithoutReader) {
            if (::fcntl(heldWrite, F_SETFD, 0) != 0) ::_exit(127);
        } else if (heldWrite >= 0 && ::dup2(heldWrite, kPipeWithoutReader) < 0) {
            ::_exit(127);
        }
        // stderr goes to the file errors() reads and stdout to /dev/null; in held modes the script
        // then points fd 2 at descriptor 9 instead.
        FILE* err = std::freopen(errorsPath.c_str(), "w", stderr);
        (void)err;
        FILE* out = std::freopen("/dev/null", "w", stdout);
        (void)out;
        ::execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c",
                 scriptText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent drops its copy so only the program holds the write side.
    if (heldWrite >= 0) ::close(heldWrite);
}

ProgramRunner::~ProgramRunner() {
    // Killed, then waited for so the child is reaped before the folder is removed.
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
    for (int descriptor : {heldStderr_, stoppedTerminal_})
        if (descriptor >= 0) ::close(descriptor);
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(workDir_, ignored);
}

// The status is cached because the pid cannot be waited for again once reaped. A kill by signal is
// reported as 128 + signal, e.g. SIGKILL (9) gives 137.
bool ProgramRunner::running() {
    if (status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !status_;
}

void ProgramRunner::askToClose() {
    if (running()) ::kill(pid_, SIGTERM);
}

void ProgramRunner::sendSignal(int number) {
    if (running()) ::kill(pid_, number);
}

// Polls every 5 ms; status_ stays empty if the program still runs at the deadline.
std::optional<int> ProgramRunner::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status_;
}

// Before letStderrFlow this returns held_ unchanged. Afterwards it drains whatever is readable and
// skips the filler first: with filler_ 65536, a 4096-byte read lowers it to 61440 and appends
// nothing. On the terminal filler_ is 0.
std::string ProgramRunner::errors() const {
    if (heldStderr_ >= 0) {
        if (!flowing_) return held_;
        char bytes[4096];
        for (ssize_t got; (got = ::read(heldStderr_, bytes, sizeof bytes)) > 0;) {
            // The pipe gives back its filler first.
            const size_t from = std::min(filler_, static_cast<size_t>(got));
            filler_ -= from;
            held_.append(bytes + from, static_cast<size_t>(got) - from);
        }
        // A terminal ends its lines with "\r\n".
        for (size_t at; (at = held_.find("\r\n")) != std::string::npos;) held_.erase(at, 1);
        return held_;
    }
    std::ifstream in(workDir_ + "/stderr.txt");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void ProgramRunner::letStderrFlow() {
    // For the pipe, only flowing_ changes, which lets errors() start reading it.
    if (stoppedTerminal_ >= 0) ::tcflow(stoppedTerminal_, TCOON);
    flowing_ = true;
}

bool ProgramRunner::onDevNull(int descriptor) const {
    struct stat null {};
    struct stat opened {};
    const std::string path = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(descriptor);
    // stat follows the /proc fd link, so this compares the device number of what the descriptor
    // refers to with that of /dev/null.
    return ::stat("/dev/null", &null) == 0 && ::stat(path.c_str(), &opened) == 0 &&
           S_ISCHR(opened.st_mode) && opened.st_rdev == null.st_rdev;
}

}  // namespace varnel::test
