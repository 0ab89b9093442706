// The running program on a real X server with its own auto-repeat: a key held down on the focused
// "Subir Rampa" changes the command once per press, however the repeats arrive.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/end_to_end.h"
#include "tests/support/pty_board.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

// An X server of the test's own, on a display number it picks itself, repeating a held key after
// 250 ms every 20 ms: a fast repeat, so that a hold sends many.
class XServer {
  public:
    // Empty when the tools are here, else why not.
    static std::string unavailableReason() {
        for (const char* tool : {"Xvfb", "xdotool", "xset"})
            if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0)
                return std::string(tool) +
                       " is not installed (scripts/test installs xvfb xdotool x11-xserver-utils)";
        return {};
    }

    XServer() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            const std::string fd = std::to_string(ends[1]);
            if (std::freopen("/dev/null", "w", stderr) == nullptr) ::_exit(127);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1024x768x24", "-ardelay", "250", "-arinterval", "20",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        // The server writes its display number once it accepts connections; one that says
        // nothing within 10 s is taken as not started.
        std::string number;
        char c = 0;
        pollfd written{ends[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&written, 1, 10000) == 1 && ::read(ends[0], &c, 1) == 1 &&
               c != '\n')
            number += c;
        ::close(ends[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", empty if the server did not start.
    const std::string& display() const { return display_; }

    // Runs an X client command line on this display; whether it succeeded.
    bool run(const std::string& command) const {
        return std::system(("DISPLAY=" + display_ + " " + command + " >/dev/null 2>&1").c_str()) ==
               0;
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

class HeldKey : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        const std::string why = XServer::unavailableReason();
        if (!why.empty()) GTEST_SKIP() << "X server test skipped: " << why;
    }

    static constexpr unsigned char kStill = 0x00;
    static constexpr unsigned char kRaised = 0x22;

    // How often the board's command changes between the two that "Subir Rampa" sets, from
    // `from` on; `trace` gets every change, in hex. Under load a command handshake may fail, and
    // the board then takes the next tick's header as its command for a tick: such bytes are no
    // press and are not counted.
    static int changes(const std::vector<unsigned char>& commands, size_t from,
                       std::string& trace) {
        int n = 0;
        std::optional<unsigned char> last;
        for (size_t i = from; i < commands.size(); ++i) {
            if (i > from && commands[i] != commands[i - 1]) {
                char text[16];
                std::snprintf(text, sizeof text, " %02X>%02X", commands[i - 1], commands[i]);
                trace += text;
            }
            if (commands[i] != kStill && commands[i] != kRaised) continue;
            n += last && commands[i] != *last;
            last = commands[i];
        }
        return n;
    }
};

TEST_F(HeldKey, EachHoldOfEnterOrSpaceOnAFocusedButtonChangesTheCommandOnce) {
    XServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(server.run("xset r on"));
    PtyBoard board;
    Surroundings surroundings;
    surroundings.display = server.display();
    ProgramRunner program(PortSetup::device(board.path()), PortSetup::notATerminal(), {}, {}, false,
                          surroundings);
    awaitTicks(board, program);
    // There is no window manager: the window gets the keyboard from xdotool. "Subir Rampa" has the
    // focus from the start.
    ASSERT_TRUE(
        server.run("timeout 10 xdotool search --sync --onlyvisible --name '^VARNEL$' "
                   "windowfocus --sync"))
        << program.errors();

    constexpr int kHolds = 10;
    for (const char* key : {"Return", "space"}) {
        std::vector<int> changesPerHold;
        for (int hold = 0; hold < kHolds; ++hold) {
            const size_t from = board.commands().size() - 1;
            ASSERT_TRUE(server.run(std::string("xdotool keydown ") + key));
            std::this_thread::sleep_for(900ms);
            ASSERT_TRUE(server.run(std::string("xdotool keyup ") + key));
            // Let the last events and a few ticks through.
            const size_t seen = board.commands().size();
            ASSERT_TRUE(eventually([&] { return board.commands().size() >= seen + 10; }))
                << program.errors();
            std::string trace;
            changesPerHold.push_back(changes(board.commands(), from, trace));
            if (changesPerHold.back() != 1)
                std::cout << key << ", hold " << hold << ", the command changed:" << trace << "\n";
        }
        int once = 0;
        std::string each;
        for (int n : changesPerHold) {
            once += n == 1;
            each += " " + std::to_string(n);
        }
        std::cout << "held " << key << ": " << once << " of " << kHolds
                  << " holds changed the command exactly once; changes per hold:" << each << "\n";
        EXPECT_EQ(once, kHolds) << key << ", changes per hold:" << each;
    }
    program.askToClose();
    EXPECT_TRUE(program.waitForExit(10s).has_value());
}

}  // namespace
}  // namespace varnel::test
