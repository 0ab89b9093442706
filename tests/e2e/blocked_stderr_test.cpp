// Whatever becomes of stderr, the console goes on: a terminal whose output the operator stopped
// or a pipe nobody reads never holds up a tick, a signal or the exit, and what the console said
// meanwhile comes out, in order, once stderr takes it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "console/board_watch.h"
#include "tests/e2e/end_to_end.h"
#include "tests/support/pty_board.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

struct HeldStderr {
    Surroundings::Descriptors setting;
    const char* name;
};
void PrintTo(const HeldStderr& held, std::ostream* out) {
    *out << held.name;
}
constexpr HeldStderr kHeldStderr[] = {
    {Surroundings::Descriptors::StderrIntoAFullPipe, "into_a_full_pipe"},
    {Surroundings::Descriptors::StderrOnAStoppedTerminal, "on_a_stopped_terminal"}};

class BlockedStderr : public EndToEnd, public ::testing::WithParamInterface<HeldStderr> {
  protected:
    // The program with stderr held, both motors running (so the stop has something to stop), then
    // the board silent for a few ticks.
    ProgramRunner& startThenFallSilent() {
        Surroundings held;
        held.descriptors = GetParam().setting;
        ProgramRunner& program =
            program_.emplace(PortSetup::device(board_.path()), PortSetup::absent(), std::string(),
                             std::string(), false, held);
        runBothMotors(board_, program);
        if (!HasFatalFailure()) silentForAFewTicks(board_);
        return program;
    }

    // The board stays silent for more ticks than it takes the console to say it stopped
    // acknowledging: the ticks go on meanwhile, each asking for the inputs.
    static void silentForAFewTicks(PtyBoard& board) {
        board.setSilent(true);
        const size_t from = board.received().size();
        const auto asked = [&] {
            const std::string sent = board.received().substr(from);
            return std::count(sent.begin(), sent.end(), '\xCC');
        };
        EXPECT_TRUE(eventually([&] { return asked() >= BoardWatch::kTicksToLost + 3; }))
            << "the ticks stopped after " << asked() << " without an answer";
    }

    // The board answers again after a silent spell: whole ticks follow.
    static void answersAgain(PtyBoard& board) {
        board.clearRecords();
        board.setSilent(false);
        EXPECT_TRUE(eventually([&] { return recentTick(board.line(), 5, 35); }))
            << "the ticks did not go on after the board answered again";
    }

    // Asks the program to close and waits at most 2 s; the exit status, nothing if it runs on.
    static std::optional<int> closeWithin2s(ProgramRunner& program, const char* how) {
        const auto asked = std::chrono::steady_clock::now();
        program.askToClose();
        const std::optional<int> status = program.waitForExit(2s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - asked);
        std::printf("SIGTERM with stderr held, %s: %s after %lld ms\n", how,
                    status ? "ended" : "still running", static_cast<long long>(took.count()));
        std::fflush(stdout);  // before the next program forks
        return status;
    }

    PtyBoard board_;
    std::optional<ProgramRunner> program_;
};

TEST_P(BlockedStderr, TheTicksGoOnThroughASilentSpellAndASignalEndsThemWithTheStop) {
    ProgramRunner& program = startThenFallSilent();
    ASSERT_FALSE(HasFatalFailure());
    answersAgain(board_);

    ASSERT_EQ(closeWithin2s(program, "board answering"), 0);
    ASSERT_FALSE(board_.commands().empty());
    EXPECT_EQ(board_.commands().back(), 0x00) << "the board holds the last command it took";
    EXPECT_TRUE(endsWithTheStop(board_.line()));
}

TEST_P(BlockedStderr, WithASilentBoardTheExitStillEnds) {
    ProgramRunner& program = startThenFallSilent();
    ASSERT_FALSE(HasFatalFailure());

    // The stops go unanswered, and the line that says so cannot go out.
    EXPECT_EQ(closeWithin2s(program, "board silent"), 0);
}

TEST_P(BlockedStderr, WhatWasSaidMeanwhileComesOutInOrderOnceStderrFlows) {
    ProgramRunner& program = startThenFallSilent();
    ASSERT_FALSE(HasFatalFailure());
    answersAgain(board_);

    program.letStderrFlow();
    ASSERT_TRUE(eventually([&] { return lines(program.errors()).size() >= 2; }))
        << program.errors();
    ASSERT_EQ(closeWithin2s(program, "then flowing"), 0);
    const std::vector<std::string> said = lines(program.errors());
    ASSERT_EQ(said.size(), 2u) << program.errors();
    EXPECT_NE(said[0].find("stopped acknowledging"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("acknowledges again"), std::string::npos) << said[1];
}

INSTANTIATE_TEST_SUITE_P(Stderr, BlockedStderr, ::testing::ValuesIn(kHeldStderr),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
