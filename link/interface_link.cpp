/*
 * Drives the board through a serial control reached via the accessor. Probes try port 1, then port
 * 2: each sends 0xFF, expects exactly one 0xF0 back, and appends its outcome to probes_. Once a
 * port answers, puertoActivo_ opens the gate that linkUp() checks for the command handshake, the
 * input handshake, the lone stop and the quiet wait. Every reply is awaited through the bounded
 * poll in EsperarRespuesta and checked by acknowledged(). leftOpen_ carries a port left open by a
 * wrong answer into later probes, and headerUnacknowledged_ tells the stop sequence whether the
 * board may still await a command byte.
 */
#include "link/interface_link.h"

#include <utility>

namespace varnel {

namespace {
// One raw byte as a one-character string, the form that Output and Input exchange; 0x00 gives a
// string of size 1, not an empty one.
std::string byteText(unsigned char value) {
    return std::string(1, static_cast<char>(value));
}

// Whether a failure of this kind tells, on its own, why the port could not be used.
bool saysWhyThePortIsUnusable(SerialError::Kind kind) {
    // Kinds that already name the reason report the error's words. Disconnected and Other fall
    // through to false, so the caller reports which operation failed instead.
    switch (kind) {
        case SerialError::Kind::NoSuchPort:
        case SerialError::Kind::NoUart:
        case SerialError::Kind::NotPermitted:
        case SerialError::Kind::HeldExclusively:
        case SerialError::Kind::Locked:
            return true;
        case SerialError::Kind::Disconnected:
        case SerialError::Kind::Other:
            break;
    }
    return false;
}
}  // namespace

// Each byte becomes two uppercase hex digits, high nibble first, with single spaces between bytes:
// 0xAA 0xF0 gives "AA F0", and no bytes give an empty string.
std::string hexText(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (!text.empty()) text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Failed falls out of the switch and returns the detail unchanged, which runProbe filled with the
// error's words or failure text.
std::string describe(const ProbeOutcome& outcome) {
    switch (outcome.result) {
        case ProbeOutcome::Result::Found:
            return "board found";
        case ProbeOutcome::Result::NoAnswer:
            return "no answer";
        case ProbeOutcome::Result::SeveralBytes:
            return "answered " + outcome.detail + " bytes at once";
        case ProbeOutcome::Result::WrongAnswer:
            return "wrong answer (" + outcome.detail + ")";
        case ProbeOutcome::Result::NotProbed:
            return "not probed (serial port " + outcome.detail +
                   " is still open after its wrong answer)";
        case ProbeOutcome::Result::Failed:
            break;
    }
    return outcome.detail;
}

InterfaceLink::InterfaceLink(ControlAccessor control, LinkTiming timing)
    : control_(std::move(control)), timing_(std::move(timing)) {}

// Counting starts at 1, and the loop stops on the 5000th poll with counter equal to kMaxPolls, so
// one byte that shows up exactly on the last poll still counts as no answer. Several waiting bytes
// do not stop the loop early. lastWaiting_ keeps the final poll's count so a probe can tell
// several bytes from none.
bool InterfaceLink::EsperarRespuesta() {
    int16_t counter = 0;
    for (;;) {
        ++counter;
        lastWaiting_ = control_().InBufferCount();
        if (lastWaiting_ == 1 || counter == kMaxPolls) break;
    }
    return counter != kMaxPolls;
}

// The outcome starts as Failed with kind Other and is appended whatever runProbe returns or
// catches, so probes_ grows by exactly one per call.
int16_t InterfaceLink::probe(int16_t port) {
    ProbeOutcome outcome{port, ProbeOutcome::Result::Failed, SerialError::Kind::Other, {}};
    const int16_t result = runProbe(port, outcome);
    probes_.push_back(std::move(outcome));
    return result;
}

int16_t InterfaceLink::runProbe(int16_t port, ProbeOutcome& outcome) {
    bool selected = false;
    try {
        // Set to -1 before anything else, so linkUp() is false while probing and stays false
        // unless this port gives the right answer.
        puertoActivo_ = -1;
        const std::string probeByte = byteText(kProbe);
        const std::string expected = byteText(kAck);
        // If selecting the port throws, selected stays false; the catch uses that to tell a port
        // that could not even be selected.
        control_().CommPort(port);
        selected = true;
        // A port already open, left so by an earlier wrong answer on this same port, is used as it
        // is; otherwise it is configured and opened.
        if (!control_().PortOpen()) {
            control_().CommPort(port);
            control_().Settings(kLineSettings);
            control_().InputLen(0);
            control_().PortOpen(true);
        }
        control_().Output(probeByte);
        // Without exactly one waiting byte the port is closed again; SeveralBytes records the
        // count at the last poll, so 3 waiting bytes give the detail "3".
        if (!EsperarRespuesta()) {
            if (lastWaiting_ > 1) {
                outcome.result = ProbeOutcome::Result::SeveralBytes;
                outcome.detail = std::to_string(lastWaiting_);
            } else {
                outcome.result = ProbeOutcome::Result::NoAnswer;
            }
            control_().PortOpen(false);
            return -1;
        }
        const std::string answer = control_().Input();
        // leftOpen_ remembers the port, so a later probe of another port whose selection fails is
        // reported as NotProbed naming this one.
        if (answer != expected) {
            outcome.result = ProbeOutcome::Result::WrongAnswer;
            outcome.detail = answer.empty() ? "nothing read" : hexText(answer);
            leftOpen_ = port;  // the port stays open
            return -1;
        }
        outcome.result = ProbeOutcome::Result::Found;
        puertoActivo_ = port;
        return port;
    } catch (const SerialError& e) {
        // Any failure inside a probe is a failed probe; the port stays as the error left it.
        if (!selected && leftOpen_ != 0 && leftOpen_ != port) {
            // Only when the failure came at selection, before this port was touched, and a
            // different port is still held open by a wrong answer.
            outcome.result = ProbeOutcome::Result::NotProbed;
            outcome.detail = std::to_string(leftOpen_);
            return -1;
        }
        outcome.result = ProbeOutcome::Result::Failed;
        outcome.error = e.kind();
        // The port is named beside the outcome; what failed in it is told only when the kind
        // does not say it all.
        outcome.detail = saysWhyThePortIsUnusable(e.kind()) ? e.words() : e.failure();
        return -1;
    } catch (const std::exception& e) {
        outcome.result = ProbeOutcome::Result::Failed;
        outcome.detail = e.what();
        return -1;
    } catch (...) {
        outcome.result = ProbeOutcome::Result::Failed;
        outcome.detail = "unknown error";
        return -1;
    }
}

int16_t InterfaceLink::ConectarCOM1() {
    return probe(1);
}
int16_t InterfaceLink::ConectarCOM2() {
    return probe(2);
}

// Port 2 is tried only when port 1 did not answer, so a search that finds nothing leaves two
// entries in probes_.
int16_t InterfaceLink::Conectar() {
    if (ConectarCOM1() == 1) return 1;
    if (ConectarCOM2() == 2) return 2;
    return -1;
}

// Reads what is waiting once one byte is there; anything but exactly 0xF0 is false, and the bytes
// are consumed either way.
bool InterfaceLink::acknowledged() {
    if (!EsperarRespuesta()) return false;
    return control_().Input() == byteText(kAck);
}

void InterfaceLink::discardStale() {
    if (control_().InBufferCount() != 0) control_().Input();
}

// The command travels as one byte, so values outside 0..255 fail before anything is sent. The
// header flag goes up before the header is sent and down only after the header's acknowledgement,
// so a missing acknowledgement or a throw in between leaves it true for the stop sequence.
bool InterfaceLink::EnviarOrden(int16_t orden) {
    if (orden < 0 || orden > 255) return false;
    if (!linkUp()) return false;
    discardStale();
    headerUnacknowledged_ = true;
    control_().Output(byteText(kCommandHeader));
    if (!acknowledged()) return false;
    headerUnacknowledged_ = false;
    control_().Output(byteText(static_cast<unsigned char>(orden)));
    // The flag stays false even when this acknowledgement is missing, since the board has already
    // had its command byte.
    return acknowledged();
}

void InterfaceLink::sendLoneStop() {
    if (!linkUp()) return;
    control_().Output(byteText(0x00));
    headerUnacknowledged_ = false;
}

// heard starts at entry, so a silent line returns true once `quiet` has passed, and each arrival
// restarts the span. Quiet is checked before the deadline, so both reached at once counts as
// quiet. Example: quiet 100 ms, deadline 150 ms ahead, a byte at 80 ms; quiet would need until 180
// ms, so the call returns false at 150 ms.
bool InterfaceLink::letLineGoQuiet(std::chrono::milliseconds quiet,
                                   LinkTiming::Clock::time_point deadline) {
    if (!linkUp()) return true;
    auto heard = timing_.now();
    for (;;) {
        if (control_().InBufferCount() != 0) {
            control_().Input();
            heard = timing_.now();
        }
        const auto now = timing_.now();
        if (now - heard >= quiet) return true;
        if (now >= deadline) return false;
        timing_.pause(std::chrono::milliseconds(1));
    }
}

// The board's byte is echoed back, and it becomes the input value only when the echo is
// acknowledged; on any failure entradas_ keeps its old value. If Input returned nothing although a
// byte was counted, 0x00 is echoed and 0 is stored.
bool InterfaceLink::LeerEntradas() {
    if (!linkUp()) return false;
    discardStale();
    control_().Output(byteText(kInputRequest));
    if (!EsperarRespuesta()) return false;
    const std::string answer = control_().Input();
    control_().Output(answer.empty() ? byteText(0x00) : answer);
    if (!acknowledged()) return false;
    entradas_ = answer.empty() ? 0 : static_cast<unsigned char>(answer[0]);
    return true;
}

}  // namespace varnel
