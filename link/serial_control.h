// The serial-port control through which the link talks to the board.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace varnel {

// Raised by a control that cannot carry out an operation.
class SerialError : public std::runtime_error {
  public:
    // What kind of failure it was, where the control can tell.
    // NoUart: a device node with no serial hardware behind it.
    // HeldExclusively: another program put the port in exclusive use.
    // Locked: another program has the port open and locked.
    enum class Kind {
        Other,
        NoSuchPort,
        NoUart,
        NotPermitted,
        HeldExclusively,
        Locked,
        Disconnected
    };

    // A failure of `operation` ("PortOpen: cannot open") on the port `where` ("serial port 1
    // (/dev/ttyS0)"), either of them possibly empty, told in the words that errorWords gives its
    // kind and detail.
    SerialError(Kind kind, const std::string& where, const std::string& operation,
                const std::string& detail = {});
    // A failure that only `message` can tell.
    explicit SerialError(const std::string& message) : SerialError(Kind::Other, {}, {}, message) {}

    Kind kind() const { return kind_; }
    // The words of the kind and its detail: "no such port", "in exclusive use by another program".
    const std::string& words() const { return words_; }
    // The failure without the port: "PortOpen: cannot open: no such port".
    const std::string& failure() const { return failure_; }

  private:
    // "a: b", or whichever of them is not empty.
    static std::string joined(const std::string& first, const std::string& second) {
        if (first.empty()) return second;
        if (second.empty()) return first;
        return first + ": " + second;
    }

    Kind kind_;
    std::string words_;
    std::string failure_;
};

// What each kind of failure is called, with its detail: the system's message for Other, what the
// device's owner, group and mode say for NotPermitted. Every line that tells of a failure of the
// port takes its words from here.
inline std::string errorWords(SerialError::Kind kind, const std::string& detail) {
    switch (kind) {
        case SerialError::Kind::NoSuchPort:
            return "no such port";
        case SerialError::Kind::NoUart:
            return "no such port (no UART)";
        case SerialError::Kind::NotPermitted:
            return detail.empty() ? "not permitted" : "not permitted (" + detail + ")";
        case SerialError::Kind::HeldExclusively:
            return "in exclusive use by another program";
        case SerialError::Kind::Locked:
            return "another program has the port open";
        case SerialError::Kind::Disconnected:
            return "device disconnected";
        case SerialError::Kind::Other:
            break;
    }
    return detail;
}

inline SerialError::SerialError(Kind kind, const std::string& where, const std::string& operation,
                                const std::string& detail)
    : std::runtime_error(joined(where, joined(operation, errorWords(kind, detail)))),
      kind_(kind),
      words_(errorWords(kind, detail)),
      failure_(joined(operation, words_)) {}

// Exactly the operations the link uses, named after the properties of a serial control.
// Bytes travel as std::string, one char per byte.
class SerialControl {
  public:
    virtual ~SerialControl() = default;

    // Selects the port that the next opening uses.
    virtual void CommPort(int16_t port) = 0;
    virtual int16_t CommPort() const = 0;
    // Line settings "baud,parity,data,stop", applied when the port opens.
    virtual void Settings(const std::string& settings) = 0;
    // 0: every Input read returns every byte waiting.
    virtual void InputLen(int16_t length) = 0;
    virtual bool PortOpen() const = 0;
    virtual void PortOpen(bool open) = 0;
    virtual void Output(const std::string& bytes) = 0;
    // The bytes waiting; they leave the receive buffer.
    virtual std::string Input() = 0;
    virtual int16_t InBufferCount() = 0;
};

}  // namespace varnel
