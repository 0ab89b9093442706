// The relay of the error stream: lines pass whole and in order, a writer never waits on where
// they go, and what does not fit while that place takes nothing is counted and said later.
#include "console/error_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/wait_until.h"

namespace varnel {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> everything(ErrorLines& text) {
    std::vector<std::string> out;
    while (std::optional<std::string> line = text.next()) out.push_back(*line);
    return out;
}

TEST(ErrorLines, LinesAreCompleteAtTheirEndWhateverPiecesTheyComeIn) {
    ErrorLines text(1000);
    for (const char* piece : {"VARNEL: a", "b\nVARNEL: c\nVAR", "NEL: d", "\n", "rest"})
        text.take(piece);
    EXPECT_EQ(everything(text),
              (std::vector<std::string>{"VARNEL: ab\n", "VARNEL: c\n", "VARNEL: d\n"}));
    text.takeRest();
    EXPECT_EQ(everything(text), std::vector<std::string>{"rest"});
}

TEST(ErrorLines, ALineLongerThanThePipeTakesAtOnceGoesInPieces) {
    ErrorLines text(3 * ErrorLines::kLongest);
    const std::string line = std::string(ErrorLines::kLongest + 10, 'x') + "\n";
    text.take(line);
    const std::vector<std::string> out = everything(text);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].size(), ErrorLines::kLongest);
    EXPECT_EQ(out[0] + out[1], line);
}

// Lines of 40 bytes into room for 150: the count of those dropped stands where they were
// dropped, ahead of the next line that fits, or last when none comes.
TEST(ErrorLines, DroppedLinesAreCountedWhereTheyWereDropped) {
    const auto line = [](char c) { return std::string(39, c) + "\n"; };
    ErrorLines text(150);
    for (char c : {'a', 'b', 'c', 'd'}) text.take(line(c));  // d does not fit
    ASSERT_EQ(text.next(), line('a'));
    text.take(line('e'));  // nor e, with the count ahead of it
    ASSERT_EQ(text.next(), line('b'));
    text.take(line('f'));  // f does, with the count ahead of it
    text.take(line('g'));  // nor g, and no line comes after it
    EXPECT_EQ(everything(text), (std::vector<std::string>{line('c'), ErrorLines::droppedLine(2),
                                                          line('f'), ErrorLines::droppedLine(1)}));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(ErrorLines::droppedLine(2),
              "VARNEL: stderr: 2 lines were dropped while stderr could not take them\n");
}

// The relay on a pipe of the test's, standing for stderr.
class ErrorRelayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        out_ = ends[0];
        stderr_ = ends[1];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    void TearDown() override {
        relay_.reset();
        // The relay's threads end with the last write end of its pipe, their lines given up.
        ::close(stderr_);
        ::close(out_);
    }

    // Fills the pipe: nothing more goes out until it is read. How many bytes filled it.
    size_t fill() {
        ::fcntl(stderr_, F_SETFL, O_NONBLOCK);
        const std::string page(4096, '.');
        size_t filled = 0;
        for (size_t size : {page.size(), size_t{1}})
            for (ssize_t wrote; (wrote = ::write(stderr_, page.data(), size)) > 0;)
                filled += static_cast<size_t>(wrote);
        ::fcntl(stderr_, F_SETFL, 0);
        return filled;
    }

    void write(const std::string& text) const {
        ASSERT_EQ(::write(stderr_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Reads what has come out until `done` holds of it, for at most a few seconds.
    template <typename F>
    std::string readUntil(F done) {
        test::waitUntil([&] {
            char bytes[4096];
            for (ssize_t got; (got = ::read(out_, bytes, sizeof bytes)) > 0;)
                read_.append(bytes, static_cast<size_t>(got));
            return done(read_);
        });
        return read_;
    }

    int out_ = -1;
    int stderr_ = -1;
    std::optional<ErrorRelay> relay_;
    std::string read_;
};

TEST_F(ErrorRelayTest, WhatIsWrittenComesOutWholeAndInOrder) {
    relay_.emplace(stderr_);
    std::ostream stream(&relay_->lines());
    const std::string longLine = std::string(3 * ErrorLines::kLongest, 'L') + "\n";
    write("VARNEL: written\n");
    stream << "VARNEL: "
           << "streamed" << ' ' << 1 << std::endl;
    write(longLine);
    stream << "VARNEL: streamed 2\n" << std::flush;
    write("no end");
    const std::string expected =
        "VARNEL: written\nVARNEL: streamed 1\n" + longLine + "VARNEL: streamed 2\nno end";
    EXPECT_TRUE(relay_->flush(5s));
    EXPECT_TRUE(relay_->quiet());
    EXPECT_EQ(readUntil([&](const std::string& got) { return got.size() >= expected.size(); }),
              expected);
}

// While nothing goes out, writing never waits and the stream is never silenced; the lines that
// fitted come out first once it flows again, then the count of the others, then what follows.
TEST_F(ErrorRelayTest, WhileNothingGoesOutLinesAreDroppedAndCountedNeverWaitedOn) {
    const size_t filled = fill();
    relay_.emplace(stderr_, 1000);
    std::ostream stream(&relay_->lines());
    constexpr int kLines = 100;  // 25 bytes each, into room for 1000
    for (int n = 0; n < kLines; ++n) {
        const std::string number = std::to_string(100 + n);
        if (n % 2 == 0)
            write("VARNEL: written " + number + "\n");
        else
            stream << "VARNEL: stream " << number << std::endl;
    }
    EXPECT_TRUE(stream.good());
    EXPECT_FALSE(relay_->quiet());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(relay_->flush(50ms)) << "nothing can go out";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);

    // It flows again.
    readUntil(
        [&](const std::string& got) { return got.find("VARNEL: stderr: ") != std::string::npos; });
    stream << "VARNEL: after" << std::endl;
    const std::string out = readUntil(
        [&](const std::string& got) { return got.find("VARNEL: after\n") != std::string::npos; });
    ASSERT_GE(out.size(), filled);
    std::istringstream lines(out.substr(filled));
    int passed = 0;
    int counts = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("VARNEL: stderr: ", 0) == 0) {
            EXPECT_GT(passed, 0);
            ++counts;
            EXPECT_EQ(line + "\n", ErrorLines::droppedLine(kLines - passed));
        } else if (line == "VARNEL: after") {
            EXPECT_EQ(counts, 1) << "the count comes first";
        } else {
            EXPECT_EQ(line.substr(line.size() - 3), std::to_string(100 + passed)) << line;
            ++passed;
        }
    }
    EXPECT_LT(passed, kLines) << "some lines were dropped";
    EXPECT_EQ(counts, 1) << out.substr(filled);
    EXPECT_TRUE(relay_->flush(5s));
}

}  // namespace
}  // namespace varnel
