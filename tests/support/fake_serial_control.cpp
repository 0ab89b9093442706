#include "tests/support/fake_serial_control.h"

#include "link/interface_link.h"

namespace varnel::test {

std::string hex(const std::string& bytes) {
    return hexText(bytes);
}

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    // The value is cast through unsigned char, so 0..255 keep their byte: 0xF0 becomes a char
    // holding that byte.
    for (int v : values) text += static_cast<char>(static_cast<unsigned char>(v));
    return text;
}

void FakeSerialControl::record(const std::string& op, bool mayFail) const {
    // Input is checked as "Input" before it runs and recorded with its result afterwards.
    const std::string checked = op == "Input?" ? "Input" : op;
    // Only calls with `mayFail` set can throw, so the `Input->` result lines never do.
    if (mayFail && failWhen_ && failWhen_(*this, checked)) {
        trace_.push_back(checked + " !threw");
        // Resets the poll run so the next poll starts a fresh count.
        pollRun_ = 0;
        // Like the real control, only a failure of no known kind has words of its own.
        throw SerialError(failKind_, "fake", checked,
                          failKind_ == SerialError::Kind::Other ? "failed" : "");
    }
    if (op == "Input?") return;
    if (op == "InBufferCount") {
        // Polls in a row share one trace entry: the previous count is removed and replaced, so
        // three polls leave only "InBufferCount x3".
        if (pollRun_ > 0 && !trace_.empty()) trace_.pop_back();
        ++pollRun_;
        trace_.push_back("InBufferCount x" + std::to_string(pollRun_));
        return;
    }
    pollRun_ = 0;
    trace_.push_back(op);
}

std::vector<std::string> FakeSerialControl::trace() const {
    return trace_;
}

void FakeSerialControl::CommPort(int16_t port) {
    record("CommPort(" + std::to_string(port) + ")");
    port_ = port;
}

void FakeSerialControl::Settings(const std::string& settings) {
    record("Settings(" + settings + ")");
}

void FakeSerialControl::InputLen(int16_t length) {
    record("InputLen(" + std::to_string(length) + ")");
}

bool FakeSerialControl::PortOpen() const {
    record("PortOpen?");
    return open_;
}

void FakeSerialControl::PortOpen(bool open) {
    record(open ? "PortOpen(true)" : "PortOpen(false)");
    // The call is recorded before this check, so a second open still shows in the trace.
    if (open && open_) throw SerialError("fake: port already open");
    if (!open) {
        // Closing discards what was received and what was still on its way.
        buffer_.clear();
        inFlight_.clear();
        emptyNextInput_ = false;
    }
    open_ = open;
}

void FakeSerialControl::arrive() {
    // In order: nothing overtakes an answer that is still on its way.
    for (InFlight& f : inFlight_) {
        if (f.arrived) continue;
        // A reaction with no bytes arrives at once; one with bytes waits until it has been polled
        // `atPoll` times, and `break` keeps later reactions behind it.
        if (!f.reaction.bytes.empty() && f.polls < f.reaction.atPoll) break;
        buffer_ += f.reaction.bytes;
        f.arrived = true;
    }
}

void FakeSerialControl::Output(const std::string& bytes) {
    record("Output(" + hex(bytes) + ")");
    if (!open_) throw SerialError("fake: Output: port is not open");
    written_ += bytes;
    emptyNextInput_ = false;
    if (reactions_.empty()) return;
    inFlight_.push_back({reactions_.front()});
    reactions_.pop_front();
    // The flag comes from the reaction just sent; the earlier reset drops a flag left by a
    // previous output.
    emptyNextInput_ = inFlight_.back().reaction.inputEmpty;
    arrive();
}

void FakeSerialControl::settle() {
    for (InFlight& f : inFlight_) {
        // Delivers even the bytes that have not reached their poll count, plus every `beforeRead`.
        if (!f.arrived) buffer_ += f.reaction.bytes;
        buffer_ += f.reaction.beforeRead;
    }
    inFlight_.clear();
    emptyNextInput_ = false;
}

int16_t FakeSerialControl::InBufferCount() {
    record("InBufferCount");
    // Every reaction in flight counts the poll, not only the oldest one.
    for (InFlight& f : inFlight_) ++f.polls;
    arrive();
    return static_cast<int16_t>(buffer_.size());
}

std::string FakeSerialControl::Input() {
    // Throw before anything leaves the buffer.
    record("Input?");
    // `beforeRead` bytes are added only for the reactions that have already arrived, in order, up
    // to the first one still travelling.
    for (InFlight& f : inFlight_) {
        if (!f.arrived) break;
        buffer_ += f.reaction.beforeRead;
        f.reaction.beforeRead.clear();
    }
    while (!inFlight_.empty() && inFlight_.front().arrived) inFlight_.pop_front();
    std::string got;
    // An empty input throws away everything received so far and returns nothing.
    if (emptyNextInput_) {
        emptyNextInput_ = false;
        buffer_.clear();
        record("Input->", false);
        return got;
    }
    // The swap returns all buffered bytes and leaves the buffer empty.
    got.swap(buffer_);
    record("Input->" + hex(got), false);
    return got;
}

}  // namespace varnel::test
