#include "console/error_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace varnel {

void ErrorLines::take(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const size_t room = kLongest - rest_.size();
        if (end != std::string_view::npos && end < room) {
            rest_.append(bytes.substr(0, end + 1));
            bytes.remove_prefix(end + 1);
            takeRest();
        } else if (bytes.size() >= room) {
            rest_.append(bytes.substr(0, room));
            bytes.remove_prefix(room);
            takeRest();
        } else {
            rest_.append(bytes);
            bytes = {};
        }
    }
}

void ErrorLines::takeRest() {
    if (!rest_.empty()) admit(std::exchange(rest_, {}));
}

void ErrorLines::admit(std::string line) {
    // After a loss, the count goes ahead of the next line, so it stands where the lines were lost.
    std::string said = dropped_ > 0 ? droppedLine(dropped_) : std::string();
    if (heldBytes_ + said.size() + line.size() > capacity_) {
        ++dropped_;
        return;
    }
    if (!said.empty()) {
        heldBytes_ += said.size();
        held_.push_back(std::move(said));
        dropped_ = 0;
    }
    heldBytes_ += line.size();
    held_.push_back(std::move(line));
}

std::optional<std::string> ErrorLines::next() {
    if (!held_.empty()) {
        std::string line = std::move(held_.front());
        held_.pop_front();
        heldBytes_ -= line.size();
        return line;
    }
    if (dropped_ > 0) return droppedLine(std::exchange(dropped_, 0));
    return std::nullopt;
}

std::string ErrorLines::droppedLine(std::size_t lines) {
    return "VARNEL: stderr: " + std::to_string(lines) + (lines == 1 ? " line was" : " lines were") +
           " dropped while stderr could not take them\n";
}

struct ErrorRelay::Shared {
    Shared(int readEnd, int direct, std::size_t capacity)
        : readEnd(readEnd), direct(direct), text(capacity) {}
    ~Shared() {
        ::close(readEnd);
        ::close(direct);
    }

    // Moves what waits in the pipe into `text`; false once every write end is closed.
    bool drainLocked() {
        // Not idle while bytes are between the pipe and `text`: quiet() looks at the pipe first.
        idle.store(false);
        char bytes[16384];
        for (;;) {
            const ssize_t got = ::read(readEnd, bytes, sizeof bytes);
            if (got > 0) {
                text.take({bytes, static_cast<size_t>(got)});
                changedLocked();
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                changedLocked();
                return got != 0;
            }
        }
    }

    // After `text` or `writing` changed.
    void changedLocked() {
        idle.store(text.empty() && !writing);
        changed.notify_all();
    }

    void readUntilClosed() {
        for (;;) {
            pollfd readable{readEnd, POLLIN, 0};
            if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
            std::lock_guard lock(mutex);
            if (!drainLocked()) break;
        }
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }

    void writeUntilClosed() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !text.empty() || closed; });
            const std::optional<std::string> line = text.next();
            if (!line) return;  // closed, and all of it written
            writing = true;
            lock.unlock();
            writeAll(*line);
            lock.lock();
            writing = false;
            changedLocked();
        }
    }

    // Waits as long as it takes; gives a line up only when the descriptor fails for good.
    void writeAll(const std::string& line) const {
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t wrote = ::write(direct, line.data() + done, line.size() - done);
            if (wrote > 0) {
                done += static_cast<size_t>(wrote);
            } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Left non-blocking by whoever opened it.
                pollfd writable{direct, POLLOUT, 0};
                ::poll(&writable, 1, -1);
            } else if (!(wrote < 0 && errno == EINTR)) {
                return;
            }
        }
    }

    const int readEnd;
    const int direct;
    std::mutex mutex;
    std::condition_variable changed;
    ErrorLines text;
    bool writing = false;
    bool closed = false;
    std::atomic<bool> idle{true};
    static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");
};

class ErrorRelay::LineBuffer : public std::streambuf {
  public:
    explicit LineBuffer(Shared& shared) : shared_(shared) {}

    // Hands over whatever is held, also a line without its end.
    void handRestLocked() {
        shared_.text.take(std::exchange(pending_, {}));
        shared_.text.takeRest();
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize count) override {
        pending_.append(s, static_cast<size_t>(count));
        handLines();
        return count;
    }

    int sync() override { return 0; }

  private:
    // Hands over the whole lines held, after what already waits in the pipe.
    void handLines() {
        const size_t end = pending_.rfind('\n');
        if (end == std::string::npos) return;
        std::lock_guard lock(shared_.mutex);
        shared_.drainLocked();
        shared_.text.take(std::string_view(pending_).substr(0, end + 1));
        pending_.erase(0, end + 1);
        shared_.changedLocked();
    }

    Shared& shared_;
    std::string pending_;
};

namespace {

[[noreturn]] void fail(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

// Starts `body` on a thread of its own that takes no signal: they are for the program's threads.
std::thread signalFreeThread(std::function<void()> body) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    struct Restore {
        sigset_t mask;
        ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    return std::thread(std::move(body));
}

}  // namespace

ErrorRelay::ErrorRelay(int descriptor, std::size_t capacity) {
    const int direct = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (direct < 0) fail("fcntl");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(direct);
        errno = error;
        fail("pipe2");
    }
    shared_ = std::make_shared<Shared>(ends[0], direct, capacity);
    lines_ = std::make_unique<LineBuffer>(*shared_);
    // Both threads hold the shared part; they end once every write end of the pipe is closed.
    std::thread writer;
    try {
        writer = signalFreeThread([shared = shared_] { shared->writeUntilClosed(); });
        signalFreeThread([shared = shared_] { shared->readUntilClosed(); }).detach();
    } catch (...) {
        if (writer.joinable()) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->closed = true;
                shared_->changed.notify_all();
            }
            writer.join();
        }
        ::close(ends[1]);
        throw;
    }
    writer.detach();
    if (::dup2(ends[1], descriptor) < 0) {
        const int error = errno;
        ::close(ends[1]);  // the reader sees the end, and both threads end
        errno = error;
        fail("dup2");
    }
    ::close(ends[1]);
}

ErrorRelay::~ErrorRelay() = default;

bool ErrorRelay::flush(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(shared_->mutex);
    shared_->drainLocked();
    lines_->handRestLocked();
    shared_->changedLocked();
    return shared_->changed.wait_until(
        lock, deadline, [this] { return shared_->text.empty() && !shared_->writing; });
}

std::streambuf& ErrorRelay::lines() {
    return *lines_;
}

int ErrorRelay::direct() const {
    return shared_->direct;
}

bool ErrorRelay::quiet() const noexcept {
    // The pipe first: the reader is not idle from before it reads until the text is written.
    int waiting = 0;
    return ::ioctl(shared_->readEnd, FIONREAD, &waiting) == 0 && waiting == 0 &&
           shared_->idle.load();
}

}  // namespace varnel
