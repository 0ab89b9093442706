// Keeps the error stream from ever holding up the program: a descriptor (stderr) is moved onto a
// pipe of the program's own whose writes never wait, and two threads copy what comes through it
// to where the descriptor went, one always reading the pipe and one writing, however long that
// takes. A terminal whose output is stopped or a pipe nobody reads then costs lines, never time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace varnel {

// The text on its way out, held in whole lines up to a bound. A line that does not fit is
// dropped and counted; the count goes out in the dropped lines' place, as a line of its own.
class ErrorLines {
  public:
    // A line longer than this is passed on in pieces of this size.
    static constexpr std::size_t kLongest = 4096;

    explicit ErrorLines(std::size_t capacity) : capacity_(capacity) {}

    // Bytes as they were written; a line is complete at its '\n'.
    void take(std::string_view bytes);
    // Passes on what is left of a line without its end.
    void takeRest();
    // What goes out next: a line, or the count of those dropped before it.
    std::optional<std::string> next();
    // Whether next() has nothing to give.
    bool empty() const { return held_.empty() && dropped_ == 0; }

    // The line said in place of `lines` dropped lines.
    static std::string droppedLine(std::size_t lines);

  private:
    void admit(std::string line);

    std::size_t capacity_;
    std::deque<std::string> held_;
    std::size_t heldBytes_ = 0;
    std::string rest_;
    std::size_t dropped_ = 0;
};

class ErrorRelay {
  public:
    static constexpr std::size_t kCapacity = 64 * 1024;

    // Moves `descriptor` onto the relay's pipe. Throws std::system_error naming the call that
    // failed, with the descriptor left as it was.
    explicit ErrorRelay(int descriptor, std::size_t capacity = kCapacity);
    // The threads go on relaying until the process ends: the descriptor stays on the pipe.
    ~ErrorRelay();
    ErrorRelay(const ErrorRelay&) = delete;
    ErrorRelay& operator=(const ErrorRelay&) = delete;

    // Waits until everything written so far has gone out, for at most `bound`; whether it did.
    bool flush(std::chrono::milliseconds bound);

    // A stream buffer that hands each line over whole, behind what is already in the pipe;
    // it never fails, so a stream on it is never silenced.
    std::streambuf& lines();

    // Where the descriptor went, for what must be written straight there.
    int direct() const;

    // Whether nothing waits to go out. Safe in a signal handler: it takes no lock.
    bool quiet() const noexcept;

  private:
    struct Shared;
    class LineBuffer;

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<LineBuffer> lines_;
};

}  // namespace varnel
