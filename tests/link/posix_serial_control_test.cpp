// The POSIX serial control on a pseudo-terminal, alone and with the simulated board.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "link/interface_link.h"
#include "link/posix_serial_control.h"
#include "tests/support/fake_serial_control.h"
#include "tests/support/pty_board.h"
#include "tests/support/wait_until.h"

namespace varnel::test {
namespace {

using namespace std::chrono_literals;

// The control with port 1 mapped to the board's pty and every other port to a missing device.
struct OnPty : ::testing::Test {
    // Declared before the control and the link, so it is built first and destroyed last; the
    // control's path function reads board.path() through the captured this.
    PtyBoard board;
    // Port 1 resolves to the board's pty and every other port to a path that does not exist, so
    // opening port 2 fails with "no such port", as RefusesWhatARealControlRefuses shows.
    PosixSerialControl control{[this](int16_t port) {
        return port == 1 ? board.path() : std::string("/nonexistent/ttyVARNEL");
    }};
    // The link is handed a function that returns the control by reference, so the link and the
    // test act on the same control object.
    InterfaceLink link{[this]() -> SerialControl& { return control; }};

    // Sets the port number and line settings while the port is still closed, then opens it;
    // CommPort throws once the port is open, so this order matters.
    void open() {
        control.CommPort(1);
        control.Settings("9600,N,8,1");
        control.InputLen(0);
        control.PortOpen(true);
    }
};

TEST(LineSettingsText, ParsesWhatItCanHonourAndRejectsTheRest) {
    // The text is four comma-separated fields: baud, parity letter, data bits and stop bits.
    const LineSettings s = parseLineSettings("9600,N,8,1");
    EXPECT_EQ(s.baud, 9600);
    EXPECT_EQ(s.parity, 'N');
    EXPECT_EQ(s.dataBits, 8);
    EXPECT_EQ(s.stopBits, 1);
    // A lowercase parity letter is accepted and comes back uppercase: "e" gives 'E'.
    EXPECT_EQ(parseLineSettings("19200,e,7,2").parity, 'E');
    // Each string is refused for one reason: an empty text, too few or too many fields, a baud
    // with no standard rate (9601), a parity letter other than N or E, 9 data bits, 1.5 or 3 stop
    // bits, a leading space, a sign, or an empty field.
    for (const char* bad : {"", "9600", "9600,N,8", "9600,N,8,1,0", "9601,N,8,1", "9600,X,8,1",
                            "9600,M,8,1", "9600,N,9,1", "9600,N,8,1.5", "9600,N,8,3", " 9600,N,8,1",
                            "-9600,N,8,1", "9600,,8,1", "9600,N,8,"}) {
        // Streaming the quoted string names the case that failed to throw.
        EXPECT_THROW(parseLineSettings(bad), SerialError) << '"' << bad << '"';
    }
}

// What a refused user is told of a device: what its node says, then what can be done about it.
TEST(DeviceAccessWords, SayTheOwnerGroupAndModeAndTheGroupToJoinOnlyWhenItMayUseTheDevice) {
    // Each device's owner, group and mode, paired with the exact words a refused user should read.
    const struct {
        DeviceAccess access;
        const char* told;
    } cases[] = {
        {{"root", "dialout", 0660},
         "the device belongs to root, group dialout, mode 0660: the user must be in the group "
         "dialout"},
        {{"root", "uucp", 0670},
         "the device belongs to root, group uucp, mode 0670: the user must be in the group uucp"},
        {{"root", "root", 0600},
         "the device belongs to root, group root, mode 0600: root must change the device's group "
         "or mode"},
        // The group may only write (a terminal's usual mode) or only read: joining it is no use.
        {{"root", "tty", 0620},
         "the device belongs to root, group tty, mode 0620: root must change the device's group "
         "or mode"},
        {{"root", "dialout", 0640},
         "the device belongs to root, group dialout, mode 0640: root must change the device's "
         "group or mode"},
        {{"1000", "1000", 0600},
         "the device belongs to 1000, group 1000, mode 0600: root must change the device's group "
         "or mode"},
        // Anyone may use it: the mode is not what refused the user, so nothing is advised.
        {{"root", "root", 0666}, "the device belongs to root, group root, mode 0666"},
    };
    // Each case is checked twice: as the bare access words, and wrapped by errorWords after "not
    // permitted" in parentheses.
    for (const auto& c : cases) {
        EXPECT_EQ(accessWords(c.access), c.told);
        EXPECT_EQ(errorWords(SerialError::Kind::NotPermitted, accessWords(c.access)),
                  std::string("not permitted (") + c.told + ")");
    }
    // With empty access words there is nothing to put in parentheses, so only the kind's words
    // remain.
    EXPECT_EQ(errorWords(SerialError::Kind::NotPermitted, ""), "not permitted")
        << "a node that cannot be read adds nothing";
}

// Whether the terminal behind `fd` is in exclusive mode.
bool exclusive(int fd) {
    // TIOCGEXCL writes a nonzero value when the terminal is in exclusive mode; a failed ioctl is
    // reported and reads as not exclusive.
    int set = 0;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &set), 0) << std::strerror(errno);
    return set != 0;
}

TEST_F(OnPty, OpensRawWithTheSettingsAndExclusively) {
    // Opened first, the probe sees the terminal the control sets up without needing to get past
    // its exclusive use, which only root can.
    const int probe = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(probe, 0) << std::strerror(errno);
    open();
    ASSERT_TRUE(control.PortOpen());
    // The probe descriptor reads the settings, because they belong to the terminal and not to the
    // descriptor that made them.
    termios tio{};
    ASSERT_EQ(::tcgetattr(probe, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control, as "9600,N,8,1" asks.
    EXPECT_FALSE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS));
    // CLOCAL ignores the modem lines, so a pty or a cable without them does not block; CREAD turns
    // on the receiver.
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    // Raw input: bytes arrive one by one, with no line buffering and no echo back to the board.
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
    // No software flow control and no CR-to-NL mapping, so the bytes 0x11, 0x13 and 0x0D pass
    // through as data.
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_TRUE(exclusive(probe));

    // A second control on the same pty, left at its default port 1.
    PosixSerialControl second{[this](int16_t) { return board.path(); }};
    try {
        second.PortOpen(true);
        ADD_FAILURE() << "a port in use opened twice";
    } catch (const SerialError& e) {
        // An ordinary user is refused at the open, root once the port is open: the same words.
        EXPECT_EQ(e.kind(), SerialError::Kind::HeldExclusively) << e.what();
        EXPECT_EQ(e.words(), "in exclusive use by another program");
    }
    // The refused open must not have cleared or changed the mode set by the first control.
    EXPECT_TRUE(exclusive(probe)) << "the refused opener left the mode alone";
    control.PortOpen(false);
    EXPECT_FALSE(control.PortOpen());
    // The probe is still open, so the terminal outlives the close; the exclusive flag is cleared
    // only because the control clears it on close.
    EXPECT_FALSE(exclusive(probe)) << "closing clears the exclusive mode the control set";
    EXPECT_NO_THROW(second.PortOpen(true)) << "closing releases it";
    ::close(probe);
}

// Another program that opened the port without exclusive use but locked it keeps it too.
TEST_F(OnPty, PortThatAnotherProgramHasLockedIsLeftToItInItsOwnWords) {
    // The other program opens without exclusive mode, so the control's own open succeeds and only
    // the lock can stop it.
    const int holder = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    // An advisory flock; LOCK_NB makes the holder's own call fail at once instead of waiting.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    try {
        open();
        ADD_FAILURE() << "opened a port that another program has locked";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::Locked);
        // Error text has the form "serial port N (path): Operation: reason".
        EXPECT_EQ(e.what(), "serial port 1 (" + board.path() +
                                "): PortOpen: cannot lock: another program has the port open");
    }
    EXPECT_FALSE(control.PortOpen());
    EXPECT_FALSE(exclusive(holder)) << "the refused control left no exclusive mode behind";
    // Discovery stops at port 1 and records one probe; -1 means no board was found.
    EXPECT_EQ(link.ConectarCOM1(), -1);
    ASSERT_EQ(link.probes().size(), 1u);
    EXPECT_EQ(describe(link.probes()[0]), "another program has the port open");
    // The control gave up before writing anything, so the discovery byte never reached the line.
    EXPECT_EQ(board.received(), "") << "nothing was written to the other program's line";
    ::close(holder);
}

TEST_F(OnPty, RefusesWhatARealControlRefuses) {
    // Settings text is checked when it is set, even on a closed port.
    EXPECT_THROW(control.Settings("9600,N,8"), SerialError);
    // The data calls need an open port.
    EXPECT_THROW(control.Output(bytes({0xAA})), SerialError) << "not open";
    EXPECT_THROW(control.Input(), SerialError) << "not open";
    EXPECT_THROW(control.InBufferCount(), SerialError) << "not open";
    open();
    EXPECT_THROW(control.CommPort(2), SerialError) << "port number of an open port";
    EXPECT_EQ(control.CommPort(), 1);
    EXPECT_THROW(control.PortOpen(true), SerialError) << "already open";
    control.PortOpen(false);
    // The port number can change again once the port is closed.
    EXPECT_NO_THROW(control.CommPort(2));
    try {
        control.PortOpen(true);
        FAIL() << "a missing device opened";
    } catch (const SerialError& e) {
        // Only the end of the message is checked, because the message starts with the port and its
        // path.
        EXPECT_NE(std::string(e.what()).find(": PortOpen: cannot open: no such port"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(control.PortOpen());
}

TEST_F(OnPty, NotATerminalIsRefusedAndLeftClosed) {
    // /dev/null opens like any file but is not a terminal, so the control must refuse it and stay
    // closed.
    PosixSerialControl onFile{[](int16_t) { return std::string("/dev/null"); }};
    EXPECT_THROW(onFile.PortOpen(true), SerialError);
    EXPECT_FALSE(onFile.PortOpen());
}

// A device node with no hardware behind it fails to open with EIO, as /dev/ttyS1 does on many
// PCs; here a pty whose slave is still locked. That is no such port, not a lost device.
TEST(NoUart, NodeWithoutHardwareIsNoSuchPortAndTheProbeSaysSo) {
    // A pty master whose slave is granted but never unlocked, so opening the slave fails with EIO.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    char name[128];
    // ptsname_r copies the slave's name into a buffer the test owns.
    ASSERT_EQ(::ptsname_r(master, name, sizeof name), 0);
    const std::string path = name;  // never unlocked: opening it gives EIO
    PosixSerialControl control{[&](int16_t) { return path; }};
    try {
        control.PortOpen(true);
        ADD_FAILURE() << "a locked pty opened";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.kind(), SerialError::Kind::NoUart);
        EXPECT_EQ(e.what(),
                  "serial port 1 (" + path + "): PortOpen: cannot open: no such port (no UART)");
    }
    InterfaceLink link{[&]() -> SerialControl& { return control; }};
    // Discovery records the open failure as the probe's outcome instead of throwing.
    EXPECT_EQ(link.ConectarCOM1(), -1);
    ASSERT_EQ(link.probes().size(), 1u);
    EXPECT_EQ(describe(link.probes()[0]), "no such port (no UART)");
    ::close(master);
}

TEST_F(OnPty, DiscoveryAndBothHandshakesMatchTheWorkedExamples) {
    // The inputs the board will report when asked.
    board.setInput(0x05);
    EXPECT_EQ(link.Conectar(), 1);
    // 35 is 0x23, the command byte the board should receive.
    EXPECT_TRUE(link.EnviarOrden(35));
    EXPECT_TRUE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 5);
    EXPECT_TRUE(link.EnviarOrden(0));
    // The line holds the discovery exchange (0xFF to the board, 0xF0 back), then one command, one
    // input reading and a final command.
    EXPECT_EQ(board.line(), (Line{toBoard(0xFF), fromBoard(0xF0)} + commandLine(0x23) +
                             inputLine(0x05) + commandLine(0x00)));
    EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x23, 0x00}));
}

TEST_F(OnPty, HighBytesAndZeroTravelAsSingleBytes) {
    ASSERT_EQ(link.Conectar(), 1);
    // Zero and bytes with the top bit set all travel both ways, as an input reading and as a
    // command.
    for (int value : {0x00, 0x80, 0xAA, 0xCC, 0xF0, 0xFF}) {
        board.setInput(static_cast<unsigned char>(value));
        EXPECT_TRUE(link.LeerEntradas()) << value;
        EXPECT_EQ(link.Entradas(), value);
        EXPECT_TRUE(link.EnviarOrden(static_cast<int16_t>(value))) << value;
    }
    EXPECT_EQ(board.commands(), (std::vector<unsigned char>{0x00, 0x80, 0xAA, 0xCC, 0xF0, 0xFF}));
}

TEST_F(OnPty, PacedBoardIsStillAnsweredWithinTheWait) {
    board.setPaced(true);
    board.setInput(0x09);
    ASSERT_EQ(link.Conectar(), 1);
    EXPECT_TRUE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 9);
    EXPECT_TRUE(link.EnviarOrden(51));
}

TEST_F(OnPty, FaultyBoards) {
    ASSERT_EQ(link.Conectar(), 1);
    // The board answers 0x0F, so the command fails even though a byte arrived.
    board.setWrongAnswer(0x0F);
    EXPECT_FALSE(link.EnviarOrden(1));
    board.setWrongAnswer(std::nullopt);
    // Clears the board's record so that received() holds only what the silent board is sent.
    board.clearRecords();
    board.setSilent(true);
    EXPECT_FALSE(link.EnviarOrden(1));
    EXPECT_FALSE(link.LeerEntradas());
    // 0xAA and 0xCC are the first bytes of a command and of an input reading; neither call writes
    // more once its first answer is missing.
    EXPECT_EQ(board.received(), bytes({0xAA, 0xCC})) << "each gives up at its first missing answer";
    board.setSilent(false);
    EXPECT_TRUE(link.EnviarOrden(1)) << "recovers when the board answers again";
    // Two bytes at once never end a wait early, and then stay waiting.
    board.setDoubleAnswer(true);
    EXPECT_FALSE(link.EnviarOrden(1));
    // The two answers are still waiting after the failed command, and Input returns both together.
    EXPECT_EQ(control.InBufferCount(), 2);
    EXPECT_EQ(control.Input(), bytes({0xF0, 0xF0}));
}

TEST_F(OnPty, AnswerLaterThanTheWaitIsMissingAndStaysWaiting) {
    ASSERT_EQ(link.Conectar(), 1);
    // Far beyond the wait of about 30 ms, even where a loaded machine stretches the wait.
    board.setAnswerDelay(1s);
    EXPECT_FALSE(link.EnviarOrden(1));
    // waitUntil polls the condition, so the late answer can arrive after the command has already
    // failed.
    EXPECT_TRUE(waitUntil([&] { return control.InBufferCount() == 1; }))
        << "the late answer arrives and stays waiting";
}

TEST_F(OnPty, EmptyWaitLastsAtLeastTwentyMillisecondsButSeesAByteAtOnce) {
    // Opens the port directly, without discovery, so the wait below follows no earlier exchange.
    open();
    board.setSilent(true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.EsperarRespuesta());
    // With nothing arriving, the wait lasts at least 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

    board.setSilent(false);
    // 0xFF is the discovery byte; the board answers it with 0xF0.
    control.Output(bytes({0xFF}));
    start = std::chrono::steady_clock::now();
    EXPECT_TRUE(link.EsperarRespuesta());
    EXPECT_EQ(control.Input(), bytes({0xF0}));
}

TEST_F(OnPty, UnpluggedBoardMakesEveryAccessThrowNamingIt) {
    ASSERT_EQ(link.Conectar(), 1);
    board.unplug();
    const std::string port = "serial port 1 (" + board.path() + "): ";
    // Each data access with its operation name, which should appear in the error message.
    const std::pair<const char*, std::function<void()>> accesses[] = {
        {"Output", [&] { control.Output(bytes({0xAA})); }},
        {"InBufferCount", [&] { control.InBufferCount(); }},
        {"Input", [&] { control.Input(); }},
    };
    for (const auto& [operation, access] : accesses) {
        try {
            access();
            ADD_FAILURE() << operation << " on an unplugged board did not throw";
        } catch (const SerialError& e) {
            // Each message names the port and the operation, then the cause.
            EXPECT_EQ(e.what(), port + operation + ": device disconnected");
        }
    }
    try {
        // The disconnection reaches the link's caller as an exception instead of a false result.
        link.EnviarOrden(0);
        FAIL() << "no error from an unplugged board";
    } catch (const SerialError& e) {
        EXPECT_NE(std::string(e.what()).find("disconnected"), std::string::npos) << e.what();
    }
    // Closing the port after an unplug must not throw.
    EXPECT_NO_THROW(control.PortOpen(false));
}

// Opens `path` as nobody, in a child process: 0 when it opens, else the child's errno.
int openAsNobody(const std::string& path, uid_t uid, gid_t gid) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Supplementary groups and the gid are dropped before the uid, because a process that is
        // no longer root can change neither; exit code 255 means the switch failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(255);
        // Non-blocking, so the open itself cannot hang.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    // Returns -1 when the fork fails, the wait fails, or the child does not exit normally.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(OnPty, ClosingGivesThePortBackToOrdinaryUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the check opens the port as the unprivileged user nobody, and "
                        "only root can switch to it (root itself passes through exclusive use)";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The node becomes nobody's with mode 0600, so permission cannot refuse nobody and exclusive
    // mode is the only thing in the way.
    ASSERT_EQ(::chown(board.path().c_str(), uid, gid), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(board.path().c_str(), 0600), 0) << std::strerror(errno);

    open();
    // EBUSY is the error from an open of a terminal in exclusive mode.
    EXPECT_EQ(openAsNobody(board.path(), uid, gid), EBUSY) << "an ordinary user is kept out";
    control.PortOpen(false);
    const int error = openAsNobody(board.path(), uid, gid);
    EXPECT_EQ(error, 0) << "after the close: " << (error > 0 ? std::strerror(error) : "no child");
}

// A pty whose far end reads nothing until asked: what is written to it fills the line.
struct UnreadLine : ::testing::Test {
    // -1 until SetUp opens the master, so TearDown closes only a real descriptor.
    int master = -1;
    std::string path;

    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        // Unlocked, unlike the NoUart pty, so the slave opens.
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a buffer that the next call may overwrite, so the name is copied at
        // once.
        path = ::ptsname(master);
        ::sigaction(SIGUSR1, &interrupting, &saved);
    }
    void TearDown() override {
        ::sigaction(SIGUSR1, &saved, nullptr);
        if (master >= 0) ::close(master);
    }

    // Reads and drops `count` bytes from the far end, or fewer if the line stays quiet.
    void drain(size_t count) const {
        char chunk[4096];
        while (count > 0) {
            pollfd p{master, POLLIN, 0};
            // Stops after 2 s with no data, so a quiet line cannot hang the test.
            if (::poll(&p, 1, 2000) <= 0) return;
            // Never reads more than the buffer holds or more than is still owed.
            const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count));
            if (n <= 0) return;
            count -= static_cast<size_t>(n);
        }
    }

    // SIGUSR1 interrupts a blocking call (no SA_RESTART) and does nothing else.
    struct sigaction interrupting = [] {
        // Zeroed, so sa_flags has no SA_RESTART, and a blocked call that the signal hits returns
        // with EINTR.
        struct sigaction action {};
        // A lambda that captures nothing converts to the plain function pointer sa_handler needs.
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        return action;
    }();
    struct sigaction saved {};
};

// Sends SIGUSR1 to a thread every 20 ms while it lives.
class Interrupter {
  public:
    explicit Interrupter(pthread_t target)
        : thread_([this, target] {
              // The worker checks the flag only after each sleep, so the target can get one last
              // signal while the destructor waits; the empty handler takes it.
              while (!stop_) {
                  std::this_thread::sleep_for(20ms);
                  ::pthread_kill(target, SIGUSR1);
              }
          }) {}
    ~Interrupter() {
        stop_ = true;
        thread_.join();
    }

  private:
    // Atomic, so the flag set by the destructor is seen by the worker thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(UnreadLine, OutputWaitsForRoomThroughSignalsAndGivesUpOnlyAfterItsWait) {
    PosixSerialControl control{[this](int16_t) { return path; }};
    // Opens the default port 1, which the path function maps to the pty.
    control.PortOpen(true);
    // Output has to wait for room, because 1 MiB is far more than a pty holds.
    const std::string block(1 << 20, '\x55');  // far more than a pty holds
    // Targets this thread, the one blocked inside Output.
    const Interrupter interrupter(::pthread_self());

    // The far end starts reading after a few signals have hit the wait.
    std::thread reader([this, &block] {
        // At a signal every 20 ms, about ten signals hit Output before any room appears.
        std::this_thread::sleep_for(200ms);
        drain(block.size());
    });
    EXPECT_NO_THROW(control.Output(block)) << "a signal is not the end of the wait";
    reader.join();

    // Nobody reads: the wait ends at its limit, not at the first signal.
    const auto start = std::chrono::steady_clock::now();
    try {
        control.Output(block);
        ADD_FAILURE() << "a line that never drains took everything";
    } catch (const SerialError& e) {
        // The wait must last at least kTransmitWait, however many signals arrive before it ends.
        EXPECT_GE(std::chrono::steady_clock::now() - start, PosixSerialControl::kTransmitWait);
        EXPECT_NE(std::string(e.what()).find(": Output: transmit timed out"), std::string::npos)
            << e.what();
    }
}

TEST_F(UnreadLine, PortThatAnotherProgramHoldsExclusivelyIsLeftUntouchedAndBusy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: an ordinary user's open of a port held exclusively is refused "
                        "by the system before the control sees the port; only root gets past it";
    // The other program: its own speed, in exclusive mode.
    const int holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    termios held{};
    ASSERT_EQ(::tcgetattr(holder, &held), 0);
    ::cfsetispeed(&held, B1200);
    ::cfsetospeed(&held, B1200);
    ASSERT_EQ(::tcsetattr(holder, TCSANOW, &held), 0);
    // Read back, so the comparison below uses the settings the system kept.
    ASSERT_EQ(::tcgetattr(holder, &held), 0);
    ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);

    const auto paths = [this](int16_t port) {
        return port == 1 ? path : std::string("/nonexistent/ttyVARNEL");
    };
    {
        PosixSerialControl control{paths};
        try {
            control.PortOpen(true);
            ADD_FAILURE() << "opened a port that another program holds exclusively";
        } catch (const SerialError& e) {
            EXPECT_EQ(e.kind(), SerialError::Kind::HeldExclusively) << e.what();
            EXPECT_EQ(e.what(), "serial port 1 (" + path +
                                    "): PortOpen: in exclusive use by another program");
        }
        EXPECT_FALSE(control.PortOpen());
    }
    // Discovery would write its probe byte into the other program's line.
    PosixSerialControl control{paths};
    InterfaceLink link{[&control]() -> SerialControl& { return control; }};
    EXPECT_EQ(link.ConectarCOM1(), -1);
    ASSERT_EQ(link.probes().size(), 1u);
    // The probe keeps the control's kind of failure as well as the words.
    EXPECT_EQ(link.probes()[0].error, SerialError::Kind::HeldExclusively);
    EXPECT_EQ(describe(link.probes()[0]), "in exclusive use by another program");

    termios after{};
    ASSERT_EQ(::tcgetattr(holder, &after), 0);
    // The holder's speed, flags and control characters must all be as they were before.
    EXPECT_EQ(::cfgetispeed(&after), B1200);
    EXPECT_EQ(::cfgetospeed(&after), B1200);
    EXPECT_EQ(after.c_iflag, held.c_iflag);
    EXPECT_EQ(after.c_oflag, held.c_oflag);
    EXPECT_EQ(after.c_cflag, held.c_cflag);
    EXPECT_EQ(after.c_lflag, held.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, held.c_cc, sizeof held.c_cc), 0);
    EXPECT_TRUE(exclusive(holder)) << "the other program's exclusive mode was cleared";
    // Polls the master for 200 ms; 0 means no byte reached the line.
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0) << "something was written to the other program's line";
    ::close(holder);
}

}  // namespace
}  // namespace varnel::test
