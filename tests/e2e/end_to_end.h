// What the end-to-end tests share: skipping where namespaces cannot be used, waiting with a
// deadline, and reading line traces.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/program_runner.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/pty_board.h"
#include "tests/support/wait_until.h"

namespace varnel::test {

inline const Line kStartUp = Line{toBoard(0xFF), fromBoard(0xF0)} + commandLine(0x00);

// What the program says on its way out when a board that was found did not confirm the stop.
inline const std::string kStopNotAcknowledged =
    "VARNEL: SALIR (Command6_Click): the board did not acknowledge the stop command; the motors "
    "may still be running\n";

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = ProgramRunner::unavailableReason();
        if (!why.empty()) GTEST_SKIP() << "end-to-end test skipped: " << why;
    }

    // Waits until `done` holds, up to the deadline.
    template <typename F>
    static bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return waitUntil(std::move(done), timeout);
    }

    // Waits for start-up and a few ticks with the board on port 1 answering.
    static void awaitTicks(const PtyBoard& board, const ProgramRunner& program) {
        ASSERT_TRUE(eventually([&] { return board.commands().size() >= 5; })) << program.errors();
        ASSERT_TRUE(startsWith(board.line(), kStartUp));
    }

    // Start-up, then the board's input set to `input` and a whole acknowledged tick sending
    // `command` on the line. Call through ASSERT_NO_FATAL_FAILURE.
    static void runOnInput(PtyBoard& board, const ProgramRunner& program, unsigned char input,
                           unsigned char command) {
        awaitTicks(board, program);
        if (::testing::Test::HasFatalFailure()) return;
        board.setInput(input);
        ASSERT_TRUE(eventually([&] { return recentTick(board.line(), input, command); },
                               std::chrono::seconds(2)))
            << "no tick of input " << hex(std::string(1, static_cast<char>(input)))
            << " and command " << hex(std::string(1, static_cast<char>(command)))
            << " on the line: " << program.errors();
    }

    // Both motors running on the board's inputs (input 5: turn right, raise the ramp; command
    // 0x23), so a stop has something to stop. Call through ASSERT_NO_FATAL_FAILURE.
    static void runBothMotors(PtyBoard& board, const ProgramRunner& program) {
        runOnInput(board, program, 5, 35);
    }

    // The program goes on ticking: the board keeps accepting commands.
    static bool ticksGoOn(const PtyBoard& board) {
        const size_t before = board.commands().size();
        return eventually([&] { return board.commands().size() >= before + 10; });
    }

    // The lines of a text, without their ends.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    static bool startsWith(const Line& line, const Line& prefix) {
        return line.size() >= prefix.size() &&
               std::equal(prefix.begin(), prefix.end(), line.begin());
    }

    // The line ends with the stop (command 0), acknowledged.
    static ::testing::AssertionResult endsWithTheStop(const Line& line) {
        const Line stop = commandLine(0x00);
        if (line.size() >= stop.size() &&
            std::equal(stop.begin(), stop.end(), line.end() - static_cast<long>(stop.size())))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the line does not end with the acknowledged stop AA F0 00 F0";
    }

    // Asks the running program to close: it ends with status 0, the stop acknowledged last.
    static void closesWithTheStopAcknowledged(PtyBoard& board, ProgramRunner& program) {
        ASSERT_TRUE(program.running()) << program.errors();
        board.clearRecords();
        program.askToClose();
        ASSERT_EQ(program.waitForExit(std::chrono::seconds(10)), 0) << program.errors();
        EXPECT_TRUE(endsWithTheStop(board.line()));
        EXPECT_EQ(program.errors().find(kStopNotAcknowledged), std::string::npos)
            << program.errors();
    }

    // The board took commands, the last of them `command`.
    static ::testing::AssertionResult lastCommandIs(const PtyBoard& board, unsigned char command) {
        const std::vector<unsigned char> commands = board.commands();
        if (commands.empty()) return ::testing::AssertionFailure() << "the board took no command";
        if (commands.back() != command)
            return ::testing::AssertionFailure()
                   << "the board's last command is " << hex(std::string(1, commands.back()))
                   << ", not " << hex(std::string(1, command));
        return ::testing::AssertionSuccess();
    }

    // A whole acknowledged tick near the end of the line.
    static bool recentTick(const Line& line, unsigned char input, unsigned char command) {
        const Line tick = inputLine(input) + commandLine(command);
        const auto from = line.size() > 40 ? line.end() - 40 : line.begin();
        return std::search(from, line.end(), tick.begin(), tick.end()) != line.end();
    }
};

}  // namespace varnel::test
