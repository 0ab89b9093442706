/*
 * Implements the serial control over a POSIX terminal device, mapping port numbers to device paths
 * through the PortPaths function. PortOpen opens the device non-blocking, refuses a port held
 * exclusively elsewhere, sets exclusive mode, takes an flock and applies raw line settings parsed
 * from "baud,parity,data,stop". Output writes with poll waits for room; Input and InBufferCount
 * rely on the FIONREAD count, and InBufferCount spins briefly on an empty buffer. Failures are
 * thrown as SerialError by fail or refuse; fail takes its kind from errno and whether the device
 * was being opened. CommPort and Settings shape the next open, and Settings on an open port is
 * applied at once.
 */
#include "link/posix_serial_control.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

namespace varnel {

namespace {

// `opening`: the error came from opening the device.
SerialError::Kind errorKind(int error, bool opening) {
    // ENOENT and ENODEV always mean no such port; EBUSY, EIO and ENXIO change meaning with
    // `opening`, so EIO at open gives NoUart and EIO during Output gives Disconnected.
    switch (error) {
        case ENOENT:
        case ENODEV:
            return SerialError::Kind::NoSuchPort;
        case EACCES:
        case EPERM:
            return SerialError::Kind::NotPermitted;
        case EBUSY:
            // A terminal refuses a second opener while another program holds it exclusively.
            return opening ? SerialError::Kind::HeldExclusively : SerialError::Kind::Other;
        case EIO:
        case ENXIO:
            return opening ? SerialError::Kind::NoUart : SerialError::Kind::Disconnected;
        default:
            return SerialError::Kind::Other;
    }
}

// The name that the system's user or group database gives `id`, else the number.
template <typename Entry, typename Id>
std::string nameOf(Id id, int (*lookup)(Id, Entry*, char*, size_t, Entry**), char* Entry::*name) {
    // The reentrant lookup stores the entry's strings in buffer; a missing entry, a buffer too
    // small or any error falls back to the numeric id, such as "1000".
    std::vector<char> buffer(16384);
    Entry entry{};
    Entry* found = nullptr;
    if (lookup(id, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->*name;
    return std::to_string(id);
}

// What the device at `path` says of who may open it; empty when it cannot be read.
std::string accessDetail(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0) return {};
    // The mode is cut to the permission, setuid, setgid and sticky bits before the words are
    // built.
    return accessWords({nameOf(device.st_uid, ::getpwuid_r, &passwd::pw_name),
                        nameOf(device.st_gid, ::getgrgid_r, &group::gr_name),
                        static_cast<unsigned>(device.st_mode & 07777)});
}

// B0 for any rate not listed is the rejection marker that parseLineSettings checks.
speed_t speedFor(int baud) {
    switch (baud) {
        case 110:
            return B110;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

// getline drops the empty field after a trailing comma, so one is added back: "9600,N,8," yields
// four fields, the last empty, which then fails parseWhole. An empty text yields no fields.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!text.empty() && text.back() == ',') fields.emplace_back();
    return fields;
}

// Digits only, with no sign or spaces; at most 7 digits keeps the value below 10,000,000, so the
// accumulation cannot overflow an int.
bool parseWhole(const std::string& text, int& value) {
    if (text.empty() || text.size() > 7) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

std::string accessWords(const DeviceAccess& access) {
    char mode[8];
    // A value cut to 07777 prints as at most four octal digits plus the terminator, which fits
    // mode[8]; 0660 prints "0660".
    std::snprintf(mode, sizeof mode, "%04o", access.mode & 07777);
    std::string words =
        "the device belongs to " + access.owner + ", group " + access.group + ", mode " + mode;
    constexpr unsigned kGroupReadWrite = 060, kOthersReadWrite = 06;
    // Anyone may read and write it: the mode is not what refuses the user.
    if ((access.mode & kOthersReadWrite) == kOthersReadWrite) return words;
    // Example: mode 0660 with group dialout asks the user to join dialout, while mode 0600 falls
    // through to root.
    if ((access.mode & kGroupReadWrite) == kGroupReadWrite)
        return words + ": the user must be in the group " + access.group;
    return words + ": root must change the device's group or mode";
}

// Parity is accepted in either case and stored uppercased: "9600,n,8,1" gives 9600 baud, parity
// 'N', 8 data bits and 1 stop bit, while "9601,N,8,1" fails on the baud because speedFor gives B0.
LineSettings parseLineSettings(const std::string& text) {
    const auto bad = [&text](const char* why) -> SerialError {
        return SerialError("invalid line settings \"" + text + "\": " + why);
    };
    const std::vector<std::string> fields = splitFields(text);
    if (fields.size() != 4) throw bad("expected baud,parity,data,stop");
    LineSettings settings;
    if (!parseWhole(fields[0], settings.baud) || speedFor(settings.baud) == B0)
        throw bad("unsupported baud rate");
    if (fields[1].size() != 1) throw bad("parity must be N, E or O");
    settings.parity = fields[1][0];
    if (settings.parity >= 'a' && settings.parity <= 'z') settings.parity -= 'a' - 'A';
    if (settings.parity != 'N' && settings.parity != 'E' && settings.parity != 'O')
        throw bad("parity must be N, E or O");
    if (!parseWhole(fields[2], settings.dataBits) || settings.dataBits < 5 || settings.dataBits > 8)
        throw bad("data bits must be 5 to 8");
    if (!parseWhole(fields[3], settings.stopBits) || settings.stopBits < 1 || settings.stopBits > 2)
        throw bad("stop bits must be 1 or 2");
    return settings;
}

std::string PosixSerialControl::devicePath(int16_t port) const {
    return paths_(port);
}

// Port 1 gives /dev/ttyS0; CommPort refuses numbers below 1.
std::string PosixSerialControl::linuxPortPath(int16_t port) {
    return "/dev/ttyS" + std::to_string(port - 1);
}

PosixSerialControl::PosixSerialControl(PortPaths paths) : paths_(std::move(paths)) {}

// Closing on destruction clears the exclusive mode this control set and releases the lock.
PosixSerialControl::~PosixSerialControl() {
    closePort();
}

// Only Other carries the strerror text, and only NotPermitted carries the device's owner, group
// and mode; the other kinds carry an empty detail. accessDetail reads openPath_, the device of the
// last open attempt.
void PosixSerialControl::fail(const std::string& operation, int error, bool opening) const {
    const SerialError::Kind kind = errorKind(error, opening);
    fail(operation, kind,
         kind == SerialError::Kind::Other          ? std::string(std::strerror(error))
         : kind == SerialError::Kind::NotPermitted ? accessDetail(openPath_)
                                                   : std::string());
}

void PosixSerialControl::fail(const std::string& operation, SerialError::Kind kind,
                              const std::string& detail) const {
    // The path is added once an open attempt has set openPath_, so errors before any open name the
    // port number only.
    std::string where = "serial port " + std::to_string(port_);
    if (!openPath_.empty()) where += " (" + openPath_ + ")";
    throw SerialError(kind, where, operation, detail);
}

void PosixSerialControl::refuse(const char* operation, const std::string& why) const {
    throw SerialError(SerialError::Kind::Other, "serial port " + std::to_string(port_), operation,
                      why);
}

void PosixSerialControl::requireOpen(const char* operation) const {
    if (fd_ < 0) refuse(operation, "port is not open");
}

// Refused while open, so the number always matches the device behind the open descriptor.
void PosixSerialControl::CommPort(int16_t port) {
    if (fd_ >= 0) refuse("CommPort", "cannot change the port number while the port is open");
    if (port < 1) refuse("CommPort", "invalid port number " + std::to_string(port));
    port_ = port;
}

// A parse error becomes a refusal from Settings carrying the parser's message; settings_ changes
// only after a successful parse.
void PosixSerialControl::Settings(const std::string& settings) {
    try {
        settings_ = parseLineSettings(settings);
    } catch (const SerialError& e) {
        refuse("Settings", e.what());
    }
    if (fd_ >= 0) applySettings("Settings");
}

void PosixSerialControl::InputLen(int16_t length) {
    if (length < 0) refuse("InputLen", "invalid input length " + std::to_string(length));
    inputLen_ = length;
}

void PosixSerialControl::PortOpen(bool open) {
    if (!open) {
        closePort();
        return;
    }
    if (fd_ >= 0) refuse("PortOpen", "already open");
    openPath_ = paths_(port_);
    // O_NONBLOCK makes reads and writes return EAGAIN instead of blocking, which Output and Input
    // handle; O_NOCTTY keeps the device from becoming the controlling terminal.
    fd_ = ::open(openPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // errno is copied at once, because building the error runs stat and lookups that may
        // change it.
        const int error = errno;
        // At open, these mean a device node with no serial hardware behind it (common for
        // /dev/ttyS1 on a PC); once open, they mean the device went away.
        fail("PortOpen: cannot open", error, true);
    }
    try {
        // Root passes through another program's exclusive use: such a port is left as it is,
        // with nothing set, written or cleared. Devices without the mode answer ENOTTY or EINVAL.
        int heldElsewhere = 0;
        if (::ioctl(fd_, TIOCGEXCL, &heldElsewhere) != 0) {
            if (errno != ENOTTY && errno != EINVAL) fail("PortOpen: TIOCGEXCL", errno);
            heldElsewhere = 0;
        }
        // A refusal here throws into the catch, which closes the descriptor without touching the
        // terminal's mode, since exclusiveSet_ is still false.
        if (heldElsewhere != 0) fail("PortOpen", SerialError::Kind::HeldExclusively);
        // TIOCEXCL keeps other openers out, but root passes through it; the lock covers that.
        if (::ioctl(fd_, TIOCEXCL) == 0)
            exclusiveSet_ = true;
        else if (errno != ENOTTY && errno != EINVAL)
            fail("PortOpen: TIOCEXCL", errno);
        // LOCK_NB makes a lock held by another opener fail at once with EWOULDBLOCK, reported as
        // Locked.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) fail("PortOpen: cannot lock", SerialError::Kind::Locked);
            fail("PortOpen: cannot lock", errno);
        }
        applySettings("PortOpen");
    } catch (...) {
        // A failed open leaves fd_ at -1 so the port can be tried again, then the same error is
        // rethrown.
        closePort();
        throw;
    }
}

void PosixSerialControl::applySettings(const char* operation) {
    const std::string op = operation;
    termios tio{};
    // ENOTTY here means the path is not a terminal and is reported as ENODEV, so the kind is
    // NoSuchPort.
    if (::tcgetattr(fd_, &tio) != 0)
        fail(op + ": not a serial port", errno == ENOTTY ? ENODEV : errno);
    ::cfmakeraw(&tio);
    const speed_t speed = speedFor(settings_.baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // Hardware flow control is cleared; CLOCAL ignores modem status lines and CREAD enables the
    // receiver.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD;
    switch (settings_.dataBits) {
        case 5:
            tio.c_cflag |= CS5;
            break;
        case 6:
            tio.c_cflag |= CS6;
            break;
        case 7:
            tio.c_cflag |= CS7;
            break;
        // dataBits is 5 to 8 after parsing, so the default covers 8.
        default:
            tio.c_cflag |= CS8;
            break;
    }
    if (settings_.parity != 'N') tio.c_cflag |= PARENB;
    if (settings_.parity == 'O') tio.c_cflag |= PARODD;
    if (settings_.stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN and VTIME at 0, a read returns at once with whatever is there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) fail(op + ": cannot apply line settings", errno);
}

void PosixSerialControl::closePort() {
    if (fd_ < 0) return;
    // The exclusive mode belongs to the terminal, not to this descriptor: it outlives the close
    // while anyone else keeps the device open, and would keep ordinary users out of it. Only the
    // mode this control set is cleared; another program's stays.
    if (exclusiveSet_) ::ioctl(fd_, TIOCNXCL);
    exclusiveSet_ = false;
    ::close(fd_);  // also releases the lock
    fd_ = -1;
}

// Loops because write may take only part of the bytes; a zero return is treated as EIO, and EINTR
// simply retries.
void PosixSerialControl::Output(const std::string& bytes) {
    requireOpen("Output");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            awaitWritable();
            continue;
        }
        fail("Output", n < 0 ? errno : EIO);
    }
}

void PosixSerialControl::awaitWritable() {
    // The transmit buffer is full: give the line a moment to drain, but never hang. A signal
    // that interrupts the wait does not end it; the deadline stays where it was.
    const auto deadline = std::chrono::steady_clock::now() + kTransmitWait;
    for (;;) {
        // The remaining time is rounded up to whole milliseconds, so a fraction left never becomes
        // a 0 ms poll that ends early: 0.4 ms left polls for 1 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail("Output", errno);
        // No readiness within the time left falls through to the timeout error.
        if (ready == 0) break;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) fail("Output", EIO);
        return;
    }
    fail("Output: transmit timed out", ETIMEDOUT);
}

int PosixSerialControl::waitingBytes(const char* operation) {
    int count = 0;
    if (::ioctl(fd_, FIONREAD, &count) != 0) fail(operation, errno);
    return count;
}

std::string PosixSerialControl::Input() {
    requireOpen("Input");
    // Reads at most what FIONREAD reported, capped by inputLen_ when it is not 0; 5 waiting bytes
    // with InputLen 2 read 2 and leave 3.
    const int waiting = waitingBytes("Input");
    if (waiting <= 0) return {};
    const size_t wanted = inputLen_ == 0
                              ? static_cast<size_t>(waiting)
                              : std::min<size_t>(waiting, static_cast<size_t>(inputLen_));
    std::string bytes(wanted, '\0');
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd_, bytes.data() + got, wanted - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) fail("Input", errno);
        // Nothing came although bytes were said to be waiting: the device went away.
        if (got == 0) fail("Input", EIO);
        // An EAGAIN after some bytes ends the read with those, and the string is shrunk to the
        // count actually read.
        break;
    }
    bytes.resize(got);
    return bytes;
}

// An empty buffer is asked again until kEmptyPollWait has passed, so each 0 answer costs a short
// spin; the count is capped at INT16_MAX to fit the return type.
int16_t PosixSerialControl::InBufferCount() {
    requireOpen("InBufferCount");
    int count = waitingBytes("InBufferCount");
    if (count == 0) {
        const auto deadline = std::chrono::steady_clock::now() + kEmptyPollWait;
        while (count == 0 && std::chrono::steady_clock::now() < deadline)
            count = waitingBytes("InBufferCount");
    }
    return static_cast<int16_t>(std::min(count, static_cast<int>(INT16_MAX)));
}

}  // namespace varnel
