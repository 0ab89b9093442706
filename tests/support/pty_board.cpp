/*
 * Simulates the board on the master side of a pseudo-terminal, with its own thread running `run`.
 * That thread polls the master and a wake pipe, and passes each received byte to `handle`.
 * `handle` is a three-state handshake machine whose answers go through `answer`. There they can be
 * swapped, doubled, delayed, held back by a stall or queued as late answers. The test thread
 * changes settings and reads the records under `mutex_`, and writes to the wake pipe so the loop
 * works out its poll timeout again. The destructor writes a stop byte and joins the thread before
 * closing the descriptors.
 */
#include "tests/support/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varnel::test {

namespace {
// Ten bits at 9600 baud last 1041.67 µs, rounded up.
constexpr std::chrono::microseconds kByteTime{1042};  // ten bit times at 9600 baud

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) throw std::runtime_error("PtyBoard: tcgetattr failed");
    ::cfmakeraw(&tio);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) throw std::runtime_error("PtyBoard: tcsetattr failed");
}
}  // namespace

PtyBoard::PtyBoard() {
    // `O_NOCTTY` keeps the pty from becoming the test's controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error(std::string("PtyBoard: cannot open a pty: ") +
                                 std::strerror(errno));
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("PtyBoard: ptsname");
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) throw std::runtime_error("PtyBoard: cannot open the slave");
    // Raw on both ends before anyone else opens the slave: no echo, no CR/NL mapping.
    makeRaw(slave_);
    makeRaw(master_);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("PtyBoard: pipe");
    // The thread starts only after every descriptor it uses is ready.
    thread_ = std::thread([this] { run(); });
}

PtyBoard::~PtyBoard() {
    const char stop = 'x';
    // Any byte other than 's' or 'u' makes `run` return, so the join below finishes.
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &stop, 1);
    thread_.join();
    // After `unplug` the master is already closed and set to -1.
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void PtyBoard::setInput(unsigned char value) {
    std::lock_guard lock(mutex_);
    input_ = value;
}
void PtyBoard::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    silent_ = silent;
}
void PtyBoard::setWrongAnswer(std::optional<unsigned char> answer) {
    std::lock_guard lock(mutex_);
    wrongAnswer_ = answer;
}
void PtyBoard::setDoubleAnswer(bool twice) {
    std::lock_guard lock(mutex_);
    doubleAnswer_ = twice;
}
void PtyBoard::doubleNextAnswer() {
    std::lock_guard lock(mutex_);
    doubleNext_ = true;
}
void PtyBoard::lateNextHeader(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    lateNextHeader_ = delay;
}
void PtyBoard::setEveryHeaderLate(std::optional<std::chrono::microseconds> delay) {
    std::lock_guard lock(mutex_);
    everyHeaderLate_ = delay;
}
int PtyBoard::lateHeaders() const {
    std::lock_guard lock(mutex_);
    return lateHeaders_;
}
void PtyBoard::setStrayBytes(std::optional<std::chrono::microseconds> every) {
    {
        std::lock_guard lock(mutex_);
        strayEvery_ = every;
        // The first stray byte comes one full period from now, not at once.
        if (every) nextStray_ = std::chrono::steady_clock::now() + *every;
    }
    // Wakes the loop so that its poll timeout covers the new schedule.
    wake();
}
int PtyBoard::strayBytes() const {
    std::lock_guard lock(mutex_);
    return strayBytes_;
}
void PtyBoard::stall(std::chrono::microseconds duration) {
    {
        std::lock_guard lock(mutex_);
        stallUntil_ = std::chrono::steady_clock::now() + duration;
    }
    wake();  // so that it waits for the end of the stall
}
void PtyBoard::wake() {
    const char wake = 's';
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &wake, 1);
}
void PtyBoard::setAnswerDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}
void PtyBoard::setPaced(bool paced) {
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

void PtyBoard::unplug() {
    const char stop = 'u';
    // A 'u' makes the board's thread close the master under the mutex and notify `changed_`; the
    // predicate then sees -1.
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &stop, 1);
    std::unique_lock lock(mutex_);
    constexpr auto kUnplugWait = std::chrono::seconds(5);
    if (!changed_.wait_for(lock, kUnplugWait, [this] { return master_ < 0; }))
        throw std::runtime_error(
            "PtyBoard: the board's thread did not close the master side "
            "within 5 s of the unplug");
}

std::string PtyBoard::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}
std::vector<PtyBoard::LineByte> PtyBoard::line() const {
    std::lock_guard lock(mutex_);
    return line_;
}
std::vector<unsigned char> PtyBoard::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}
void PtyBoard::clearRecords() {
    std::lock_guard lock(mutex_);
    received_.clear();
    line_.clear();
    commands_.clear();
}

bool PtyBoard::waitForReceived(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void PtyBoard::pause(std::chrono::microseconds duration) const {
    // A delay of zero, the default answer delay, costs nothing.
    if (duration.count() <= 0) return;
    // Sleep most of it, then spin to the deadline: the scheduler's slack is larger than a byte.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // For example, 1042 µs sleeps 842 µs and spins the last 200; pauses of 300 µs or less are spun
    // whole.
    if (duration > std::chrono::microseconds(300))
        std::this_thread::sleep_for(duration - std::chrono::microseconds(200));
    while (std::chrono::steady_clock::now() < deadline) {
    }
}

std::optional<std::chrono::steady_clock::duration> PtyBoard::releaseHeld() {
    std::lock_guard lock(mutex_);
    if (!stallUntil_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    // The time left becomes the poll timeout, so the loop wakes when the stall ends even if no
    // byte arrives.
    if (now < *stallUntil_) return *stallUntil_ - now;
    // The stall ran out with no new answer to flush what it held, so it is written here.
    endStallLocked();
    return std::nullopt;
}

void PtyBoard::endStallLocked() {
    stallUntil_.reset();
    writeLocked(reinterpret_cast<const unsigned char*>(held_.data()), held_.size());
    held_.clear();
}

void PtyBoard::writeLocked(const unsigned char* bytes, size_t count) {
    // After an unplug, or with nothing to write, nothing is written and nothing is recorded.
    if (master_ < 0 || count == 0) return;
    if (::write(master_, bytes, count) <= 0) return;
    for (size_t i = 0; i < count; ++i) line_.push_back({true, bytes[i]});
}

std::optional<std::chrono::steady_clock::duration> PtyBoard::releaseLate() {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    size_t due = 0;
    // `late_` is ordered by due time, so the scan stops at the first answer not yet due.
    while (due < late_.size() && late_[due].at <= now) {
        writeLocked(reinterpret_cast<const unsigned char*>(late_[due].bytes.data()),
                    late_[due].bytes.size());
        ++due;
    }
    late_.erase(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(due));
    if (late_.empty()) return std::nullopt;
    return late_.front().at - now;
}

std::optional<std::chrono::steady_clock::duration> PtyBoard::releaseStray() {
    std::lock_guard lock(mutex_);
    if (!strayEvery_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextStray_) return nextStray_ - now;
    // After an unplug no byte goes out and none is counted, but the schedule still moves on.
    if (master_ >= 0) {
        writeLocked(&kStrayByte, 1);
        ++strayBytes_;
    }
    nextStray_ += *strayEvery_;
    // Keeps the cadence, but never catches up in a burst: with every 10 ms, next at 100 and now
    // 125, 110 has passed, so the next is at 135.
    if (nextStray_ <= now) nextStray_ = now + *strayEvery_;
    return nextStray_ - now;
}

void PtyBoard::run() {
    for (;;) {
        // Rebuilt each round because an unplug turns the master into -1, which leaves only the
        // wake pipe to poll.
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {master_, POLLIN, 0}};
        const int nfds = master_ >= 0 ? 2 : 1;
        int timeout = -1;
        // Each release writes what is due and reports how long until its next event; the smallest
        // becomes the timeout, and -1 waits forever.
        for (const auto& left : {releaseHeld(), releaseLate(), releaseStray()}) {
            if (!left) continue;
            const int ms =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*left).count());
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        // An interrupted poll is retried; any other error ends the thread.
        if (::poll(fds, nfds, timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char why = 0;
            // 's' only asks for new timings; a failed read leaves `why` at 0 and ends the thread.
            if (::read(wakePipe_[0], &why, 1) == 1 && why == 's') continue;
            if (why == 'u') {
                std::lock_guard lock(mutex_);
                ::close(master_);
                master_ = -1;
                changed_.notify_all();
                continue;
            }
            return;
        }
        // Data on the master is read only in rounds where the wake pipe was quiet.
        if (nfds == 2 && (fds[1].revents & POLLIN)) {
            unsigned char chunk[64];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) continue;
            for (ssize_t i = 0; i < n; ++i) handle(chunk[i]);
        }
    }
}

void PtyBoard::handle(unsigned char byte) {
    bool paced;
    {
        std::lock_guard lock(mutex_);
        // Every byte is recorded, even while the board is silent.
        received_ += static_cast<char>(byte);
        line_.push_back({false, byte});
        paced = paced_;
        changed_.notify_all();
        if (silent_) {
            // A board that is off hears nothing.
            state_ = State::Idle;
            return;
        }
    }
    // The byte took a byte time to arrive on a real line.
    if (paced) pause(kByteTime);
    switch (state_) {
        case State::Idle:
            // 0xFF is acknowledged and the board stays Idle.
            if (byte == 0xFF) {
                answer(0xF0);
            } else if (byte == 0xAA) {
                state_ = State::AwaitCommand;
                // Marks this answer as a header's, the only kind that the late-header settings
                // delay.
                answeringHeader_ = true;
                answer(0xF0);
                answeringHeader_ = false;
            } else if (byte == 0xCC) {
                {
                    std::lock_guard lock(mutex_);
                    // The input is copied so that the echo is checked against what was sent, even
                    // if `setInput` changes it meanwhile.
                    sentInput_ = input_;
                }
                state_ = State::AwaitEcho;
                answer(sentInput_);
            }
            // Any other byte, a lone 0x00 among them, means nothing to an idle board.
            break;
        case State::AwaitCommand:
            state_ = State::Idle;
            {
                std::lock_guard lock(mutex_);
                // Any byte after a header is accepted as the command.
                commands_.push_back(byte);
            }
            answer(0xF0);
            break;
        case State::AwaitEcho:
            state_ = State::Idle;
            // A wrong echo gets no answer, and the board is back to Idle.
            if (byte == sentInput_) answer(0xF0);
            break;
    }
}

void PtyBoard::answer(unsigned char byte) {
    std::chrono::microseconds delay;
    bool twice, paced;
    {
        std::lock_guard lock(mutex_);
        // Only acknowledgements are replaced; the input value sent after 0xCC keeps its own value.
        if (byte == 0xF0 && wrongAnswer_) byte = *wrongAnswer_;
        delay = delay_;
        // The one-shot double is used up even when every answer is already doubled.
        twice = doubleAnswer_ || doubleNext_;
        doubleNext_ = false;
        paced = paced_;
    }
    pause(delay);
    // On a real line the answer is seen only once its last bit has arrived.
    if (paced) pause(kByteTime * (twice ? 2 : 1));
    const unsigned char out[2] = {byte, byte};
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // A one-shot late header takes precedence over the standing setting.
    const auto lateBy = lateNextHeader_ ? lateNextHeader_ : everyHeaderLate_;
    if (answeringHeader_ && lateBy) {
        auto at = now + *lateBy;
        // Keeps late answers in order and kAnswersBehind apart: after one due at t+5 ms, a header
        // late by 1 ms goes at t+8 ms.
        if (!late_.empty()) at = std::max(at, late_.back().at + kAnswersBehind);
        late_.push_back({at, std::string(reinterpret_cast<const char*>(out), twice ? 2 : 1)});
        lateNextHeader_.reset();
        ++lateHeaders_;
        changed_.notify_all();
        return;  // the board's loop wakes for it when it is due
    }
    // Any answer given while a late one waits joins the queue behind it.
    if (!late_.empty()) {
        // Nothing overtakes a late answer.
        late_.push_back({std::max(now, late_.back().at + kAnswersBehind),
                         std::string(reinterpret_cast<const char*>(out), twice ? 2 : 1)});
        return;
    }
    if (stallUntil_) {
        if (std::chrono::steady_clock::now() < *stallUntil_) {
            // During a stall answers collect in `held_` and go out together in a single write.
            held_.append(reinterpret_cast<const char*>(out), twice ? 2 : 1);
            return;
        }
        endStallLocked();  // what was held goes first
    }
    writeLocked(out, twice ? 2 : 1);
}

}  // namespace varnel::test
