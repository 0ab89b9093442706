// The command and input handshakes, on the scripted control.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "link/interface_link.h"
#include "tests/support/fake_serial_control.h"

namespace varnel::test {
namespace {

using Trace = std::vector<std::string>;

// Tests the command and input handshakes of InterfaceLink against a FakeSerialControl that records
// every operation and returns answers queued in advance. Each test first connects through a probe
// answered with F0, then queues answers or reactions, makes one or more calls, and checks the
// trace of control operations, the bytes written, the bytes left waiting, Entradas and
// headerUnacknowledged. From the expected traces, a command does one discard poll, reads anything
// waiting, writes AA, waits for F0, writes the command byte and waits for F0 again. An input
// request instead writes CC, reads one byte, echoes it and waits for F0. Each wait gives up after
// 5000 InBufferCount polls.
const std::string kF0 = bytes({0xF0});

struct Handshake : ::testing::Test {
    FakeSerialControl fake;
    // fake is declared above link, so it is built before the link whose getter returns it; every
    // operation the link makes lands on fake's trace.
    InterfaceLink link{[this]() -> SerialControl& { return fake; }};

    // Finds the board on port 1 and forgets the probe's operations.
    void connect() {
        // F0 answers the probe on port 1, so Conectar returns 1 and the exchanges below are
        // allowed.
        fake.answer(kF0);
        ASSERT_EQ(link.Conectar(), 1);
        // Clearing the trace drops the probe's operations, so each expectation sees only the
        // exchange under test.
        fake.clearTrace();
    }
    // Reads an input byte successfully so that Entradas holds it.
    void readInput(int value) {
        fake.answer(bytes({value}));
        // The second answer acknowledges the echo; without it the read fails and Entradas keeps
        // its old value.
        fake.answer(kF0);
        ASSERT_TRUE(link.LeerEntradas());
        ASSERT_EQ(link.Entradas(), value);
        fake.clearTrace();
    }
};

// --- command handshake --------------------------------------------------------------------

TEST_F(Handshake, CommandWorkedExample35) {
    connect();
    fake.answer(kF0);
    fake.answer(kF0);
    EXPECT_TRUE(link.EnviarOrden(35));
    // 35 leaves as byte 0x23. Each wait costs a single poll and read, because its answer is
    // already queued.
    EXPECT_EQ(fake.trace(), (Trace{"InBufferCount x1", "Output(AA)", "InBufferCount x1",
                                   "Input->F0", "Output(23)", "InBufferCount x1", "Input->F0"}));
    EXPECT_FALSE(link.headerUnacknowledged());
}

// The stop value by itself is one byte and nothing else; it answers for a header that got no
// exact acknowledgement, as an acknowledged header does.
TEST_F(Handshake, LoneStopIsOneZeroByteAndSettlesAnUnacknowledgedHeader) {
    connect();
    fake.silent();
    // The header gets no answer, so the call fails and the board may still be waiting for a
    // command byte.
    EXPECT_FALSE(link.EnviarOrden(0x23));
    ASSERT_TRUE(link.headerUnacknowledged());
    fake.clearTrace();
    link.sendLoneStop();
    // No discard poll and no wait: the lone stop writes the single zero byte and returns.
    EXPECT_EQ(fake.trace(), Trace{"Output(00)"});
    EXPECT_FALSE(link.headerUnacknowledged());

    fake.silent();
    EXPECT_FALSE(link.EnviarOrden(0x23));
    ASSERT_TRUE(link.headerUnacknowledged());
    fake.answer(kF0);
    fake.answer(kF0);
    // A full command with value 0 also settles the flag, once both of its acknowledgements come.
    EXPECT_TRUE(link.EnviarOrden(0x00));
    EXPECT_FALSE(link.headerUnacknowledged());

    // With no board found there is nothing to send.
    FakeSerialControl other;
    InterfaceLink fresh{[&]() -> SerialControl& { return other; }};
    // This link was never probed, so the lone stop writes nothing at all.
    fresh.sendLoneStop();
    EXPECT_TRUE(other.trace().empty());
}

TEST_F(Handshake, EveryCommandValueLeavesAsOneEqualByte) {
    connect();
    // The values include 170 and 240, equal to the header AA and the acknowledgement F0; they
    // still leave unchanged after the header.
    for (int value : {0, 1, 51, 128, 170, 240, 255}) {
        fake.clearTrace();
        fake.answer(kF0);
        fake.answer(kF0);
        EXPECT_TRUE(link.EnviarOrden(static_cast<int16_t>(value))) << value;
        EXPECT_EQ(hex(fake.written()), hex(bytes({0xAA, value}))) << value;
    }
}

TEST_F(Handshake, CommandRefusedWithoutTouchingTheControl) {
    for (int16_t value : {int16_t{-1}, int16_t{256}, int16_t{INT16_MIN}, int16_t{INT16_MAX}}) {
        // connect runs on each pass, so the trace starts empty and the link is back on port 1
        // before each refused value.
        connect();
        EXPECT_FALSE(link.EnviarOrden(value)) << value;
        EXPECT_TRUE(fake.trace().empty()) << value;
    }
    // Link state 0 (no probe yet) and -1 (failed probe).
    FakeSerialControl other;
    InterfaceLink fresh{[&]() -> SerialControl& { return other; }};
    EXPECT_FALSE(fresh.EnviarOrden(0));
    EXPECT_TRUE(other.trace().empty());
    // Nothing answers the probe on other, so the link ends in state -1.
    fresh.Conectar();
    ASSERT_EQ(fresh.PuertoActivo(), -1);
    other.clearTrace();
    // A byte is left waiting, yet the refused call does not even poll for it: the refusal comes
    // before the discard.
    other.preload(kF0);
    EXPECT_FALSE(fresh.EnviarOrden(0));
    EXPECT_TRUE(other.trace().empty());
}

struct FailureCase {
    const char* name;
    // Each reaction is matched to the next write in order, so the first entry answers AA (or CC)
    // and the second answers the command byte (or the echo).
    std::vector<Reaction> reactions;  // to the header, then to the command byte
    std::string stale;                // waiting before the call
    std::string written;
    Trace trace;
    std::string leftWaiting;
    // The flag is true only in the cases where the header got no exact F0.
    bool headerUnacknowledged = false;  // the board may still be waiting for its command byte
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandFailure : public Handshake, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CommandFailure, ReturnsFalseAndLeavesTheBufferAsTheLineLeftIt) {
    const FailureCase& c = GetParam();
    connect();
    fake.preload(c.stale);
    for (const Reaction& r : c.reactions) fake.react(r);
    EXPECT_FALSE(link.EnviarOrden(0x23));
    EXPECT_EQ(hex(fake.written()), hex(c.written));
    EXPECT_EQ(fake.trace(), c.trace);
    EXPECT_EQ(hex(fake.waiting()), hex(c.leftWaiting));
    // A failed exchange keeps the port and the link state; only the flag and the waiting bytes
    // differ between cases.
    EXPECT_EQ(link.headerUnacknowledged(), c.headerUnacknowledged);
    EXPECT_EQ(link.PuertoActivo(), 1);
    EXPECT_TRUE(fake.PortOpen());
}

// Outcomes of the table, read from its traces. An answer set to arrive at poll 5000 is never read
// and stays waiting. Two bytes waiting at once never count as an answer, so the wait runs all 5000
// polls and leaves both. A read that returns F0 joined to another byte, a wrong byte, or nothing
// also fails. Header failures leave headerUnacknowledged set; once the header has its F0, a
// command-byte failure leaves it clear.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandFailure,
    ::testing::Values(
        FailureCase{"header_unanswered",
                    {{}},
                    "",
                    bytes({0xAA}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x5000"},
                    "",
                    true},
        FailureCase{"header_answer_at_last_poll_stays",
                    {{kF0, 5000}},
                    "",
                    bytes({0xAA}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x5000"},
                    kF0,
                    true},
        FailureCase{"header_answered_wrong",
                    {{bytes({0x0F}), 1}},
                    "",
                    bytes({0xAA}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x1", "Input->0F"},
                    "",
                    true},
        FailureCase{"header_ack_joined_before_read",
                    {{kF0, 1, bytes({0x77})}},
                    "",
                    bytes({0xAA}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x1", "Input->F0 77"},
                    "",
                    true},
        FailureCase{"header_two_bytes_together",
                    {{bytes({0xF0, 0xF0}), 2}},
                    "",
                    bytes({0xAA}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x5000"},
                    bytes({0xF0, 0xF0}),
                    true},
        FailureCase{"command_byte_unanswered",
                    {{kF0, 1}, {}},
                    "",
                    bytes({0xAA, 0x23}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x1", "Input->F0",
                     "Output(23)", "InBufferCount x5000"},
                    "",
                    false},
        FailureCase{"command_byte_answered_wrong",
                    {{kF0, 1}, {bytes({0xAA}), 3}},
                    "",
                    bytes({0xAA, 0x23}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x1", "Input->F0",
                     "Output(23)", "InBufferCount x3", "Input->AA"},
                    "",
                    false},
        FailureCase{"command_answer_empty_read",
                    {{kF0, 1}, {kF0, 1, "", true}},
                    "",
                    bytes({0xAA, 0x23}),
                    {"InBufferCount x1", "Output(AA)", "InBufferCount x1", "Input->F0",
                     "Output(23)", "InBufferCount x1", "Input->"},
                    "",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- input handshake ----------------------------------------------------------------------

TEST_F(Handshake, InputWorkedExample5) {
    connect();
    fake.answer(bytes({0x05}));
    fake.answer(kF0);
    EXPECT_TRUE(link.LeerEntradas());
    // The input byte 05 is read, echoed back as 05, and becomes Entradas only after the F0 that
    // follows.
    EXPECT_EQ(link.Entradas(), 5);
    EXPECT_EQ(fake.trace(), (Trace{"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->05", "Output(05)", "InBufferCount x1", "Input->F0"}));
}

TEST_F(Handshake, InputBytesPassUnchangedIntoEchoAndEntradas) {
    connect();
    // The values include CC and F0, so bytes equal to the request or the acknowledgement are still
    // taken as input.
    for (int value : {0x00, 0x01, 0x0F, 0x80, 0xCC, 0xF0, 0xFF}) {
        fake.clearTrace();
        fake.answer(bytes({value}));
        fake.answer(kF0);
        EXPECT_TRUE(link.LeerEntradas()) << value;
        EXPECT_EQ(link.Entradas(), value);
        EXPECT_EQ(hex(fake.written()), hex(bytes({0xCC, value})));
    }
}

TEST_F(Handshake, EmptyFirstAnswerIsEchoedAsZero) {
    connect();
    // Entradas is set to 9 first, so a result of 0 below shows the empty read replaced it rather
    // than keeping the old value.
    readInput(9);
    // The reaction delivers 09 but the read returns nothing; the empty answer is echoed as 00 and
    // still succeeds once F0 comes.
    fake.react({bytes({0x09}), 1, "", true});
    fake.answer(kF0);
    EXPECT_TRUE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 0);
    EXPECT_EQ(hex(fake.written()), hex(bytes({0xCC, 0x00})));
}

TEST_F(Handshake, TwoBytesReadTogetherAreBothEchoedAndTheFirstIsKept) {
    connect();
    // 06 and 09 come in one read: both are echoed in one write and only the first becomes
    // Entradas.
    fake.react({bytes({0x06}), 1, bytes({0x09})});
    fake.answer(kF0);
    EXPECT_TRUE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 6);
    EXPECT_EQ(hex(fake.written()), hex(bytes({0xCC, 0x06, 0x09})));
}

class InputFailure : public Handshake, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InputFailure, ReturnsFalseAndKeepsEntradas) {
    const FailureCase& c = GetParam();
    connect();
    // Entradas is set to 7 first, so any failure below must leave it at 7.
    readInput(7);
    fake.preload(c.stale);
    for (const Reaction& r : c.reactions) fake.react(r);
    EXPECT_FALSE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 7);
    EXPECT_EQ(hex(fake.written()), hex(c.written));
    EXPECT_EQ(fake.trace(), c.trace);
    EXPECT_EQ(hex(fake.waiting()), hex(c.leftWaiting));
}

// As in the command table, an echo acknowledgement that arrives at poll 5000 stays waiting, while
// two F0s read together fail, as do a wrong byte or an empty read. Input failures never set
// headerUnacknowledged.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputFailure,
    ::testing::Values(FailureCase{"request_unanswered",
                                  {{}},
                                  "",
                                  bytes({0xCC}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x5000"},
                                  ""},
                      FailureCase{"request_answer_at_last_poll_stays",
                                  {{bytes({0x03}), 5000}},
                                  "",
                                  bytes({0xCC}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x5000"},
                                  bytes({0x03})},
                      FailureCase{"echo_unanswered",
                                  {{bytes({0x03}), 1}, {}},
                                  "",
                                  bytes({0xCC, 0x03}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->03", "Output(03)", "InBufferCount x5000"},
                                  ""},
                      FailureCase{"echo_ack_late_stays",
                                  {{bytes({0x03}), 1}, {kF0, 5000}},
                                  "",
                                  bytes({0xCC, 0x03}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->03", "Output(03)", "InBufferCount x5000"},
                                  kF0},
                      FailureCase{"echo_answered_wrong",
                                  {{bytes({0x03}), 1}, {bytes({0x0F}), 1}},
                                  "",
                                  bytes({0xCC, 0x03}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->03", "Output(03)", "InBufferCount x1", "Input->0F"},
                                  ""},
                      FailureCase{"ack_joined_before_read",
                                  {{bytes({0x03}), 1}, {kF0, 1, kF0}},
                                  "",
                                  bytes({0xCC, 0x03}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->03", "Output(03)", "InBufferCount x1", "Input->F0 F0"},
                                  ""},
                      FailureCase{"ack_read_empty",
                                  {{bytes({0x03}), 1}, {kF0, 1, "", true}},
                                  "",
                                  bytes({0xCC, 0x03}),
                                  {"InBufferCount x1", "Output(CC)", "InBufferCount x1",
                                   "Input->03", "Output(03)", "InBufferCount x1", "Input->"},
                                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handshake, InputRefusedWhileNoBoardAnswered) {
    FakeSerialControl other;
    InterfaceLink fresh{[&]() -> SerialControl& { return other; }};
    EXPECT_FALSE(fresh.LeerEntradas());
    // The probe finds nothing, so the link is in state -1; the second refusal makes no operation,
    // and Entradas stays at its initial 0.
    fresh.Conectar();
    other.clearTrace();
    EXPECT_FALSE(fresh.LeerEntradas());
    EXPECT_TRUE(other.trace().empty());
    EXPECT_EQ(fresh.Entradas(), 0);
}

TEST_F(Handshake, EntradasChangesOnlyAtTheAcknowledgedRead) {
    connect();
    fake.silent();
    EXPECT_FALSE(link.LeerEntradas());
    fake.answer(bytes({0x02}));
    // 02 is read and echoed, but the echo is answered with 00 instead of F0, so the read fails and
    // 02 is not kept.
    fake.answer(bytes({0x00}));
    EXPECT_FALSE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 0);
    fake.answer(bytes({0x02}));
    fake.answer(kF0);
    EXPECT_TRUE(link.LeerEntradas());
    EXPECT_EQ(link.Entradas(), 2);
}

// --- stale and late bytes -----------------------------------------------------------------

// Whatever waits before an exchange is read and dropped; the exchange then runs on the board's
// own answers.
struct StaleCase {
    const char* name;
    // An input case expects 05 read and echoed; a command case expects 0x23 sent and Entradas
    // untouched at 0.
    bool input;        // LeerEntradas, else EnviarOrden
    Reaction earlier;  // the answer to an earlier write that failed, still on its way
    std::string stale;
    Trace discard;  // what the discard does before the exchange's first write
};
void PrintTo(const StaleCase& c, std::ostream* os) {
    *os << c.name;
}

class StaleBytes : public Handshake, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBytes, AreDroppedAndTheExchangeRunsOnItsOwnAnswers) {
    const StaleCase& c = GetParam();
    connect();
    if (!c.earlier.bytes.empty()) {
        // An input request whose answer comes too late: that exchange fails.
        fake.react(c.earlier);
        EXPECT_FALSE(link.LeerEntradas());
        fake.clearTrace();
    }
    fake.preload(c.stale);
    Trace exchange;
    if (c.input) {
        fake.answer(bytes({0x05}));
        fake.answer(kF0);
        EXPECT_TRUE(link.LeerEntradas());
        EXPECT_EQ(link.Entradas(), 5);
        EXPECT_EQ(hex(fake.written()), hex(bytes({0xCC, 0x05})));
        exchange = {"Output(CC)", "InBufferCount x1", "Input->05",
                    "Output(05)", "InBufferCount x1", "Input->F0"};
    } else {
        fake.answer(kF0);
        fake.answer(kF0);
        EXPECT_TRUE(link.EnviarOrden(0x23));
        EXPECT_EQ(link.Entradas(), 0);
        EXPECT_EQ(hex(fake.written()), hex(bytes({0xAA, 0x23})));
        exchange = {"Output(AA)", "InBufferCount x1", "Input->F0",
                    "Output(23)", "InBufferCount x1", "Input->F0"};
    }
    Trace expected = c.discard;
    expected.insert(expected.end(), exchange.begin(), exchange.end());
    EXPECT_EQ(fake.trace(), expected);
    // The discard read everything that waited, so no stale byte can be taken as an answer to the
    // new exchange.
    EXPECT_EQ(fake.waiting(), "");
}

// The request's wait ends after poll 5000; arriving at 5001, the byte is caught by the next call's
// discard poll.
const Reaction kLateInput{bytes({0x09}), 5001};  // one poll after the request's wait gave up

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleBytes,
    ::testing::Values(
        StaleCase{"nothing_waiting_command", false, {}, "", {"InBufferCount x1"}},
        StaleCase{"one_byte_command", false, {}, bytes({0x11}), {"InBufferCount x1", "Input->11"}},
        StaleCase{"two_bytes_command",
                  false,
                  {},
                  bytes({0x01, 0x02}),
                  {"InBufferCount x1", "Input->01 02"}},
        StaleCase{"an_ack_command", false, {}, kF0, {"InBufferCount x1", "Input->F0"}},
        StaleCase{"late_answer_arriving_at_the_discard_command",
                  false,
                  kLateInput,
                  "",
                  {"InBufferCount x1", "Input->09"}},
        StaleCase{"late_answer_joined_during_the_discard_command",
                  false,
                  {bytes({0x09}), 5001, kF0},
                  "",
                  {"InBufferCount x1", "Input->09 F0"}},
        StaleCase{"one_byte_input", true, {}, bytes({0x11}), {"InBufferCount x1", "Input->11"}},
        StaleCase{
            "two_bytes_input", true, {}, bytes({0x01, 0x02}), {"InBufferCount x1", "Input->01 02"}},
        StaleCase{"an_ack_input", true, {}, kF0, {"InBufferCount x1", "Input->F0"}},
        StaleCase{"late_answer_arriving_at_the_discard_input",
                  true,
                  kLateInput,
                  "",
                  {"InBufferCount x1", "Input->09"}},
        StaleCase{"late_answer_joined_during_the_discard_input",
                  true,
                  {bytes({0x09}), 5001, kF0},
                  "",
                  {"InBufferCount x1", "Input->09 F0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Handshake, LateAcknowledgementCostsItsOwnExchangeOnly) {
    connect();
    // The command byte's acknowledgement comes one poll after its wait gave up.
    fake.answer(kF0);
    // The header's F0 comes at once; the command byte's F0 is set for poll 5001, one poll past its
    // wait.
    fake.react({kF0, 5001});
    EXPECT_FALSE(link.EnviarOrden(0x11));
    EXPECT_EQ(fake.trace(), (Trace{"InBufferCount x1", "Output(AA)", "InBufferCount x1",
                                   "Input->F0", "Output(11)", "InBufferCount x5000"}));
    fake.clearTrace();
    fake.answer(kF0);
    fake.answer(kF0);
    EXPECT_TRUE(link.EnviarOrden(0x11));
    // The late F0 is dropped by the discard, and this exchange runs on its own two answers.
    EXPECT_EQ(fake.trace(),
              (Trace{"InBufferCount x1", "Input->F0", "Output(AA)", "InBufferCount x1", "Input->F0",
                     "Output(11)", "InBufferCount x1", "Input->F0"}));
    EXPECT_EQ(hex(fake.written()), hex(bytes({0xAA, 0x11})));
}

TEST_F(Handshake, AnswerLateEnoughToMeetTheNextExchangeCostsThatOneTooThenTheLineIsInStep) {
    connect();
    // The request's wait gives up at 5000; 03 arrives later, during the header wait of the next
    // call.
    fake.react({bytes({0x03}), 5004});  // lands in the middle of the next exchange's wait
    EXPECT_FALSE(link.LeerEntradas());
    // Arriving with the header's own answer, it makes two bytes at once: that exchange fails.
    fake.answer(kF0);
    // 03 joins the header's F0, so two bytes wait together; the wait never sees a single byte and
    // gives up with both left.
    EXPECT_FALSE(link.EnviarOrden(0x01));
    fake.clearTrace();
    fake.answer(kF0);
    fake.answer(kF0);
    EXPECT_TRUE(link.EnviarOrden(0x01));
    // The third call's discard reads 03 F0 together, and then the exchange runs in step.
    EXPECT_EQ(fake.trace(),
              (Trace{"InBufferCount x1", "Input->03 F0", "Output(AA)", "InBufferCount x1",
                     "Input->F0", "Output(01)", "InBufferCount x1", "Input->F0"}));
    // The input call failed, so Entradas never took 03 and stays at 0.
    EXPECT_EQ(link.Entradas(), 0);
}

// --- errors raised by the control ---------------------------------------------------------

struct ErrorCase {
    const char* name;
    bool input;      // LeerEntradas, else EnviarOrden
    // Matched as a prefix of the traced operation name, so "Input" matches every read whatever it
    // returned.
    std::string op;  // the operation that fails
    int occurrence;  // its nth run in the call
    std::string written;
    bool headerUnacknowledged;  // once the header may have gone out, until it is acknowledged
    std::string stale = {};     // waiting before the call
};
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlError : public Handshake, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ControlError, PropagatesUntouchedAndStopsTheHandshake) {
    const ErrorCase& c = GetParam();
    connect();
    readInput(7);
    int seen = 0;
    fake.failWhen([&](const FakeSerialControl&, const std::string& op) {
        // rfind at position 0 tests for a prefix; seen counts only matching operations, so exactly
        // the chosen run fails.
        return op.rfind(c.op, 0) == 0 && ++seen == c.occurrence;
    });
    fake.preload(c.stale);
    // The queued answers would let the handshake succeed, so the only cause of failure is the
    // injected error.
    fake.answer(c.input ? bytes({0x05}) : kF0);
    fake.answer(kF0);
    if (c.input)
        EXPECT_THROW(link.LeerEntradas(), SerialError);
    else
        EXPECT_THROW(link.EnviarOrden(3), SerialError);
    EXPECT_EQ(hex(fake.written()), hex(c.written));
    // The error leaves Entradas, the port and the link state as they were; only the flag tracks
    // how far the header got.
    EXPECT_EQ(link.Entradas(), 7);
    EXPECT_EQ(link.headerUnacknowledged(), c.headerUnacknowledged);
    EXPECT_EQ(link.PuertoActivo(), 1);
}

// Counting runs: the discard poll is the first InBufferCount, so the first wait's poll is the
// second and the input echo wait's poll is the third. A read in the discard happens only when a
// stale byte waits, so those cases preload one. The flag is set from the header write until the
// header's F0 is read; a later failure leaves it clear, and input errors never set it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlError,
    ::testing::Values(
        ErrorCase{"command_discard_poll", false, "InBufferCount", 1, "", false},
        ErrorCase{"command_discard_read", false, "Input", 1, "", false, bytes({0x33})},
        ErrorCase{"command_header_write", false, "Output", 1, "", true},
        ErrorCase{"command_first_poll", false, "InBufferCount", 2, bytes({0xAA}), true},
        ErrorCase{"command_first_read", false, "Input", 1, bytes({0xAA}), true},
        ErrorCase{"command_byte_write", false, "Output", 2, bytes({0xAA}), false},
        ErrorCase{"command_second_read", false, "Input", 2, bytes({0xAA, 0x03}), false},
        ErrorCase{"input_discard_read", true, "Input", 1, "", false, bytes({0xF0})},
        ErrorCase{"input_request_write", true, "Output", 1, "", false},
        ErrorCase{"input_echo_write", true, "Output", 2, bytes({0xCC}), false},
        ErrorCase{"input_second_poll", true, "InBufferCount", 3, bytes({0xCC, 0x05}), false},
        ErrorCase{"input_ack_read", true, "Input", 2, bytes({0xCC, 0x05}), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::test
