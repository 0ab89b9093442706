// The stop on the way out, on the scripted control with a clock that only the waits move: the line
// is let go quiet, the stop is repeated until two in a row are acknowledged, a board that may be
// waiting for its command byte gets the stop value alone first, and it all ends within its tries
// and its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/module1_torre.h"
#include "tests/support/fake_serial_control.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

const std::string kF0 = bytes({0xF0});

struct StopForSure : ::testing::Test {
    LinkTiming::Clock::time_point now{};
    FakeSerialControl fake;
    InterfaceLink link{[this]() -> SerialControl& { return fake; },
                       LinkTiming{[this] { return now; }, [this](auto d) { now += d; }}};
    Module1_Torre torre{link};

    void SetUp() override {
        fake.answer(kF0);
        ASSERT_EQ(link.Conectar(), 1);
        fake.clearTrace();
    }
    // Starts a case afresh: nothing on its way, nothing waiting, nothing recorded.
    void freshLine() {
        fake.clearReactions();
        fake.settle();
        fake.Input();
        fake.clearTrace();
    }
    // What the stop costs on the clock.
    std::chrono::milliseconds stop(bool expected) {
        const auto from = now;
        EXPECT_EQ(torre.stopForSure(), expected);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - from);
    }
};

TEST_F(StopForSure, SoundLineTwoStopsAfterTheQuiet) {
    for (int i = 0; i < 4; ++i) fake.answer(kF0);
    const auto took = stop(true);
    EXPECT_EQ(hex(fake.written()), "AA 00 AA 00");
    EXPECT_EQ(took, Module1_Torre::kStopQuiet);
}

// After a sound last command, whether or not its command byte was acknowledged, the board is not
// waiting for a command byte: the exit sends nothing but its two stops.
TEST_F(StopForSure, NoLoneByteAfterAnAcknowledgedHeader) {
    struct Case {
        const char* name;
        std::vector<Reaction> tick;  // to the last tick's header and command byte
    };
    const Case cases[] = {
        {"no tick", {}},
        {"tick acknowledged", {{kF0}, {kF0}}},
        {"tick's command byte unanswered", {{kF0}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshLine();
        for (const Reaction& r : c.tick) fake.react(r);
        if (!c.tick.empty()) torre.MoverTorre(0x23);
        fake.clearTrace();
        for (int i = 0; i < 4; ++i) fake.answer(kF0);
        stop(true);
        EXPECT_EQ(hex(fake.written()), "AA 00 AA 00");
    }
}

// A header that got no exact acknowledgement leaves the board waiting for its command byte, be it
// the last tick's or one of the exit's own: the stop value goes alone before the next header, so
// the board takes the stop and never a header as its command.
TEST_F(StopForSure, LoneStopAfterAHeaderWithoutExactAcknowledgement) {
    struct Line {
        const char* name;
        Reaction header;
    };
    const Line lines[] = {
        {"late", {kF0, InterfaceLink::kMaxPolls + 30}},
        {"wrong", {bytes({0xF1})}},
        {"doubled", {kF0 + kF0}},
        {"echoed", {bytes({0xAA, 0xF0})}},
    };
    for (const Line& line : lines) {
        for (const bool tick : {true, false}) {
            SCOPED_TRACE(std::string(line.name) + (tick ? ", the last tick's" : ", the exit's"));
            freshLine();
            fake.react(line.header);
            if (tick) {
                EXPECT_FALSE(torre.MoverTorre(0x23)) << "the tick gives up on the header";
            }
            fake.answer(kF0);  // the lone stop, taken as the pending command
            for (int i = 0; i < 4; ++i) fake.answer(kF0);
            stop(true);
            EXPECT_EQ(hex(fake.written()), "AA 00 AA 00 AA 00");
            if (std::string(line.name) == "late") {
                const std::vector<std::string> trace = fake.trace();
                EXPECT_NE(std::find(trace.begin(), trace.end(), "Input->F0 F0"), trace.end())
                    << "the late answer and the lone stop's are read and dropped";
            }
        }
    }
}

// Acknowledged once, then the board falls silent: one is not enough.
TEST_F(StopForSure, OneAcknowledgedStopIsNotEnough) {
    fake.answer(kF0);
    fake.answer(kF0);
    const auto took = stop(false);
    EXPECT_LE(took, Module1_Torre::kStopTime);
    EXPECT_EQ(fake.written().substr(0, 2), bytes({0xAA, 0x00}));
}

TEST_F(StopForSure, SilentBoardEndsWithinItsTriesAndItsTime) {
    const auto took = stop(false);
    EXPECT_LE(took, Module1_Torre::kStopTime);
    // Each unanswered header is followed by the stop value alone.
    const std::string sent = hex(fake.written());
    EXPECT_GE(sent.size(), hex(bytes({0xAA, 0x00})).size());
    EXPECT_LE(sent.size(), 6u * Module1_Torre::kStopTries);
    for (size_t at = 0; at < sent.size(); at += 6) EXPECT_EQ(sent.substr(at, 5), "AA 00") << sent;
}

// Noise that never lets the line go quiet: a byte every `period` of the clock, seen by the waits.
// Each wait for quiet ends after its bound, so the stop still goes after each one.
TEST_F(StopForSure, NeverQuietLineStillGetsAStopAfterEachBoundedWait) {
    for (const auto period : {20ms, 50ms, 90ms}) {
        for (const bool answering : {true, false}) {
            SCOPED_TRACE(std::to_string(period.count()) + " ms noise, board " +
                         (answering ? "answering" : "silent"));
            freshLine();
            auto next = now + period;
            fake.failWhen([&](const FakeSerialControl&, const std::string& op) {
                if (op == "InBufferCount" && now >= next) {
                    fake.preload(bytes({0x55}));
                    next += period;
                }
                return false;
            });
            if (answering) {
                for (int i = 0; i < 4; ++i) fake.answer(kF0);
                EXPECT_EQ(stop(true), Module1_Torre::kStopQuietBound);
                EXPECT_EQ(hex(fake.written()), "AA 00 AA 00");
            } else {
                const auto took = stop(false);
                EXPECT_GE(took, Module1_Torre::kStopTime);
                EXPECT_LE(took, Module1_Torre::kStopTime + 1ms);
                const std::string sent = fake.written();
                EXPECT_GE(std::count(sent.begin(), sent.end(), '\xAA'),
                          Module1_Torre::kStopTime / Module1_Torre::kStopQuietBound)
                    << hex(sent);
            }
            fake.failWhen(nullptr);
        }
    }
}

TEST_F(StopForSure, NoBoardNothingIsWrittenAndNoTimePasses) {
    FakeSerialControl none;
    InterfaceLink down{[&]() -> SerialControl& { return none; },
                       LinkTiming{[this] { return now; }, [this](auto d) { now += d; }}};
    Module1_Torre alone{down};
    const auto from = now;
    EXPECT_FALSE(alone.stopForSure());
    EXPECT_TRUE(none.trace().empty());
    EXPECT_EQ(now, from);
}

}  // namespace
}  // namespace varnel::test
