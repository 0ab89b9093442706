// The stop on the way out lands whatever the line was doing when the console was closed, and the
// operator is told when it could not be made sure of.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "console/module1_torre.h"
#include "link/interface_link.h"
#include "tests/e2e/end_to_end.h"
#include "tests/support/pty_board.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

class ExitStop : public EndToEnd {
  protected:
    static constexpr unsigned char kRunning = 0x23;  // both motors on input 5

    // Asks the running program to close and checks what the board took meanwhile: the running
    // command of a tick under way and the stop, never anything else (a header taken as a command
    // would drive the ramp), the stop more than once and last. The program ends within
    // kExitBound.
    static void closesWithOnlyTheStopTaken(PtyBoard& board, ProgramRunner& program,
                                           const std::string& what,
                                           std::chrono::milliseconds settle = 0ms) {
        const size_t before = board.commands().size();
        const auto asked = std::chrono::steady_clock::now();
        program.askToClose();
        ASSERT_EQ(program.waitForExit(10s), 0) << program.errors();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::this_thread::sleep_for(settle);  // answers still on their way change nothing

        const std::vector<unsigned char> all = board.commands();
        const std::string taken =
            hexText(std::string(all.begin() + static_cast<long>(before), all.end()));
        std::printf("exit stop, %s: ended after %lld ms; commands taken after the close: %s\n",
                    what.c_str(), static_cast<long long>(took.count()), taken.c_str());
        std::fflush(stdout);  // before the next program forks

        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), 0x00) << "the board holds the last command it took: " << taken;
        for (size_t i = before; i < all.size(); ++i)
            EXPECT_TRUE(all[i] == 0x00 || all[i] == kRunning) << "taken after the close: " << taken;
        // However noisy the line, the stop is sent more than once.
        EXPECT_GE(std::count(all.begin() + static_cast<long>(before), all.end(), 0x00), 2)
            << "taken after the close: " << taken;
        EXPECT_LE(took, kExitBound);
    }
    static constexpr std::chrono::milliseconds kExitBound{2000};
};

// The board answers the header of a tick's command late, and the console is closed as that
// header goes out: the board is still waiting for its command byte when the stop begins.
TEST_F(ExitStop, ClosedWhileAHeaderIsAnsweredLateTheBoardStillEndsStopped) {
    for (auto late : {40ms, 60ms, 100ms, 150ms, 250ms}) {
        const std::string what =
            "closed as a header answered " + std::to_string(late.count()) + " ms late went out";
        SCOPED_TRACE(what);
        PtyBoard board;
        ProgramRunner program(PortSetup::device(board.path()), PortSetup::absent());
        ASSERT_NO_FATAL_FAILURE(runBothMotors(board, program));

        board.lateNextHeader(late);
        ASSERT_TRUE(eventually([&] { return board.lateHeaders() == 1; }, 2s));
        closesWithOnlyTheStopTaken(board, program, what, late);
        // The board took the stop and the console said nothing. (Answers later than the wait for
        // quiet can still trail the last stop on the line: what counts is what the board took.)
        EXPECT_EQ(program.errors(), "");
    }
}

// Lines that keep failing the exit's own handshakes: every header answered too late for its
// wait, every answer doubled, or noise that never lets the line go quiet. Whatever becomes of
// the acknowledgements, the board ends stopped and never takes a header as its command.
TEST_F(ExitStop, HostileLineAtTheExitTheBoardEndsStoppedAndTakesNoHeader) {
    struct Case {
        const char* what;
        void (*hostile)(PtyBoard&);
    };
    const Case cases[] = {
        {"every header answered 35 ms late",
         [](PtyBoard& b) { b.setEveryHeaderLate(std::chrono::milliseconds(35)); }},
        {"every answer doubled", [](PtyBoard& b) { b.setDoubleAnswer(true); }},
        {"a stray byte every 20 ms",
         [](PtyBoard& b) { b.setStrayBytes(std::chrono::milliseconds(20)); }},
        {"a stray byte every 50 ms",
         [](PtyBoard& b) { b.setStrayBytes(std::chrono::milliseconds(50)); }},
        {"a stray byte every 90 ms",
         [](PtyBoard& b) { b.setStrayBytes(std::chrono::milliseconds(90)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyBoard board;
        ProgramRunner program(PortSetup::device(board.path()), PortSetup::absent());
        ASSERT_NO_FATAL_FAILURE(runBothMotors(board, program));
        c.hostile(board);
        closesWithOnlyTheStopTaken(board, program, c.what, 50ms);
    }
}

// A board that has gone silent cannot confirm the stop: the console tries a bounded number of
// times, ends, and says so.
TEST_F(ExitStop, SilentBoardTheConsoleEndsAndSaysTheStopWasNotAcknowledged) {
    PtyBoard board;
    ProgramRunner program(PortSetup::device(board.path()), PortSetup::absent());
    ASSERT_NO_FATAL_FAILURE(runBothMotors(board, program));
    board.setSilent(true);
    ASSERT_TRUE(eventually([&] {
        return program.errors().find("stopped acknowledging") != std::string::npos;
    })) << program.errors();
    const size_t before = board.received().size();
    const auto asked = std::chrono::steady_clock::now();
    program.askToClose();
    ASSERT_EQ(program.waitForExit(10s), 0) << program.errors();
    const auto took = std::chrono::steady_clock::now() - asked;
    std::printf("closed with the board silent: ended after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::fflush(stdout);

    const std::string sent = board.received().substr(before);
    // A tick may have been under way; after it, only stop headers, none answered.
    const size_t headers = static_cast<size_t>(std::count(sent.begin(), sent.end(), '\xAA'));
    EXPECT_GE(headers, 1u);
    EXPECT_LE(headers, static_cast<size_t>(Module1_Torre::kStopTries) + 1);
    const std::string told = program.errors();
    EXPECT_EQ(told.substr(told.size() - std::min(told.size(), kStopNotAcknowledged.size())),
              kStopNotAcknowledged)
        << told;
}

}  // namespace
}  // namespace varnel::test
