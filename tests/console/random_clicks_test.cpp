// Random operation of the console against the simulated board: clicks on the motion buttons,
// ticks, and input bytes that change between ticks, from a fixed seed.
//
// An exchange fails when the board's thread is not scheduled in time to answer within the
// console's wait, so the checks here hold whatever the scheduling: the motion codes, the
// console's side of every handshake, and the command the board holds once the line is in step.
// How many exchanges failed is reported, not checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/form_tolmar.h"
#include "tests/console/window_fixture.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/pty_board.h"
#include "tests/support/wait_until.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::array<std::pair<int16_t, int16_t>, 9> kPairs{
    {{0, 0}, {0, 2}, {0, 34}, {1, 0}, {1, 2}, {1, 34}, {17, 0}, {17, 2}, {17, 34}}};
constexpr std::array<int, 9> kCommands{0, 1, 2, 3, 17, 19, 34, 35, 51};

// The handshakes the console was asked for, in order: the probe, then a command handshake for
// each move, an input handshake ahead of each tick's.
enum class Handshake { Probe, Command, Input };

// Reads the board's line trace against the handshakes the console was asked for. A late answer
// may land anywhere on the line and costs its handshake, so the board's bytes only justify the
// console's: every handshake starts with its request; a command follows its header only once
// the board has sent an F0 the console could have read, and is one of the nine; an echo repeats
// bytes the board sent, in the order the console reads them. Nothing else is sent. Counts the
// handshakes that are not whole and acknowledged on the line.
class LineReader {
  public:
    LineReader(const Line& line, const std::vector<Handshake>& asked) : line_(line) {
        for (size_t i = 0; i < line.size(); ++i)
            (line[i].fromBoard ? answers_ : sent_).push_back(i);
        read(asked);
    }

    // Empty when the line reads so, else why not.
    const std::string& why() const { return why_; }
    size_t failed() const { return failed_; }

  private:
    // Where reading has got to: the console's next byte, the board's next unread answer.
    struct At {
        size_t sent = 0;
        size_t answer = 0;
        size_t failed = 0;
    };

    void read(const std::vector<Handshake>& asked) {
        // Each handshake may or may not have its second byte; of the readings that agree so far,
        // keep for each console position the one that has used the fewest of the board's bytes
        // (then the one with the fewest failed handshakes).
        std::map<size_t, At> readings{{0, At{}}};
        for (size_t h = 0; h < asked.size(); ++h) {
            std::map<size_t, At> next;
            const auto keep = [&](At at) {
                const auto [it, added] = next.emplace(at.sent, at);
                const At& held = it->second;
                if (!added &&
                    std::make_pair(at.answer, at.failed) < std::make_pair(held.answer, held.failed))
                    it->second = at;
            };
            for (const auto& [pos, at] : readings) step(asked[h], at, keep);
            if (next.empty()) {
                why_ = describe(h, readings.begin()->second.sent);
                return;
            }
            readings = std::move(next);
        }
        const auto whole = readings.find(sent_.size());
        if (whole == readings.end()) {
            why_ = "bytes beyond the handshakes asked for" +
                   describe(asked.size(), readings.rbegin()->second.sent);
            return;
        }
        failed_ = whole->second.failed;
    }

    template <typename Keep>
    void step(Handshake kind, At at, Keep keep) const {
        if (at.sent >= sent_.size()) return;
        const size_t header = sent_[at.sent];
        const unsigned char request = kind == Handshake::Probe     ? 0xFF
                                      : kind == Handshake::Command ? 0xAA
                                                                   : 0xCC;
        if (line_[header].value != request) return;
        at.sent += 1;
        if (kind == Handshake::Probe) {
            keep(At{at.sent, at.answer, at.failed + (isWhole(header, {0xF0}) ? 0 : 1)});
            return;
        }
        // Its answer did not come in time: the console went on to the next handshake.
        keep(At{at.sent, at.answer, at.failed + 1});
        if (at.sent >= sent_.size()) return;
        const size_t second = sent_[at.sent];
        const unsigned char value = line_[second].value;
        if (kind == Handshake::Command) {
            if (std::find(kCommands.begin(), kCommands.end(), value) == kCommands.end()) return;
            const auto read = readable(at.answer, second, {0xF0});
            if (!read) return;
            keep(
                At{at.sent + 1, *read, at.failed + (isWhole(header, {0xF0, value, 0xF0}) ? 0 : 1)});
            return;
        }
        // The echo: what the console read, one byte or, when more had come, all of them.
        std::vector<unsigned char> echo;
        for (size_t n = at.sent; n < sent_.size() && echo.size() < 4; ++n) {
            echo.push_back(line_[sent_[n]].value);
            const auto read = readable(at.answer, second, echo);
            if (!read) continue;
            const bool whole = echo.size() == 1 && isWhole(header, {value, value, 0xF0});
            keep(At{n + 1, *read, at.failed + (whole ? 0 : 1)});
        }
    }

    // Where the board's answers after `from` first hold `bytes` in a row, all sent before line
    // byte `before`: just past them; nothing if they do not.
    std::optional<size_t> readable(size_t from, size_t before,
                                   const std::vector<unsigned char>& bytes) const {
        for (size_t a = from; a + bytes.size() <= answers_.size(); ++a) {
            if (answers_[a + bytes.size() - 1] > before) return std::nullopt;
            bool match = true;
            for (size_t k = 0; k < bytes.size() && match; ++k)
                match = line_[answers_[a + k]].value == bytes[k];
            if (match) return a + bytes.size();
        }
        return std::nullopt;
    }

    // Whether the handshake whose request is line byte `header` goes on exactly as `rest`, the
    // board's bytes and the console's taking turns.
    bool isWhole(size_t header, const std::vector<unsigned char>& rest) const {
        if (header + rest.size() >= line_.size()) return false;
        for (size_t k = 0; k < rest.size(); ++k) {
            const PtyBoard::LineByte expected{k % 2 == 0, rest[k]};
            if (line_[header + 1 + k] != expected) return false;
        }
        return true;
    }

    std::string describe(size_t handshake, size_t sent) const {
        std::ostringstream text;
        text << "handshake " << handshake << " does not read from line byte "
             << (sent < sent_.size() ? sent_[sent] : line_.size()) << ":";
        const size_t from = sent < sent_.size() ? sent_[sent] : line_.size();
        for (size_t i = from >= 4 ? from - 4 : 0; i < std::min(line_.size(), from + 8); ++i)
            text << (line_[i].fromBoard ? " <" : " >") << hex(std::string(1, line_[i].value));
        return text.str();
    }

    const Line& line_;
    std::vector<size_t> sent_;     // line positions of the console's bytes
    std::vector<size_t> answers_;  // line positions of the board's bytes
    std::string why_;
    size_t failed_ = 0;
};

// The line ends with a whole, acknowledged tick that read `input`.
bool endsWithWholeTick(const Line& line, int input) {
    const Line read = inputLine(input);
    const size_t size = read.size() + 4;
    if (line.size() < size) return false;
    const auto tail = line.end() - static_cast<std::ptrdiff_t>(size);
    const Line sent = commandLine(tail[read.size() + 2].value);
    return std::equal(read.begin(), read.end(), tail) &&
           std::equal(sent.begin(), sent.end(), tail + static_cast<std::ptrdiff_t>(read.size()));
}

using RandomClicks = ConsoleWindow;

TEST_F(RandomClicks, TenThousandClicksAmongTicksAndChangingInputsKeepCodesAndLineSound) {
    makeForm();
    form->Form_Load();
    ASSERT_EQ(form->link().PuertoActivo(), 1);

    std::vector<Handshake> asked{Handshake::Probe, Handshake::Command};
    const auto tick = [&] {
        form->Timer1_Timer();
        asked.push_back(Handshake::Input);
        asked.push_back(Handshake::Command);
    };
    std::mt19937 random(20240611);
    const auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    int input = 0;
    for (int click = 0; click < 10000; ++click) {
        // Some ticks between clicks, with an input byte that may change before each.
        while (chance(50)) {
            if (chance(30)) {
                input = chance(50) ? std::uniform_int_distribution<int>(0, 15)(random)
                                   : std::uniform_int_distribution<int>(0, 255)(random);
                board.setInput(static_cast<unsigned char>(input));
            }
            tick();
        }
        const int button = std::uniform_int_distribution<int>(1, 5)(random);
        switch (button) {
            case 1:
                form->Command1_Click();
                break;
            case 2:
                form->Command2_Click();
                break;
            case 3:
                form->Command3_Click();
                break;
            case 4:
                form->Command4_Click();
                break;
            default:
                form->Command5_Click();
                break;
        }
        asked.push_back(Handshake::Command);
        const auto pair = std::make_pair(form->torre().Giro, form->torre().Rampa);
        ASSERT_NE(std::find(kPairs.begin(), kPairs.end(), pair), kPairs.end())
            << "click " << click << " on Command" << button << ": (" << pair.first << ", "
            << pair.second << ")";
    }

    // Ticks until one is whole and acknowledged on a quiet line: the board then holds the
    // command for the console's state. A tick that a late answer costs is followed by another.
    const auto quiet = [&] {
        const size_t before = board.line().size();
        return !waitUntil([&] { return board.line().size() != before; }, 50ms);
    };
    // The input sets both codes, so the command that must end the line is neither the stop nor
    // either code alone.
    input = 5;
    board.setInput(static_cast<unsigned char>(input));
    // However the ticks go, the search ends by its own deadline.
    constexpr auto kSearch = 30s;
    const auto deadline = std::chrono::steady_clock::now() + kSearch;
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()),
                        0ms);
    };
    bool inStep = false;
    int ticks = 0;
    while (!inStep && left() > 0ms) {
        waitUntil(quiet, std::min<std::chrono::milliseconds>(5s, left()));
        const size_t before = board.line().size();
        tick();
        ++ticks;
        inStep = waitUntil(
            [&] {
                const Line line = board.line();
                return line.size() >= before + 8 /* a tick's bytes */ &&
                       endsWithWholeTick(line, input);
            },
            std::min<std::chrono::milliseconds>(2s, left()));
    }
    EXPECT_TRUE(inStep) << "no whole acknowledged tick of input 05 on a quiet line within "
                        << kSearch.count() << " s (" << ticks << " ticks tried)";
    if (inStep) {
        EXPECT_EQ(board.commands().back(), form->torre().Orden())
            << "Giro " << form->torre().Giro << ", Rampa " << form->torre().Rampa;
    }

    // A whole last tick has the board past every byte sent before it.
    const Line line = board.line();
    const LineReader reader(line, asked);
    EXPECT_EQ(reader.why(), "");
    std::cout << "failed exchanges: " << reader.failed() << " of " << asked.size() << "\n";
    RecordProperty("failed_exchanges", std::to_string(reader.failed()));
    // The board only ever stops answering in time: nothing else is said.
    std::istringstream said(errors.str());
    for (std::string told; std::getline(said, told);)
        EXPECT_NE(told.find("acknowledg"), std::string::npos) << told;
}

}  // namespace
}  // namespace varnel::test
