// The client of a line on a fake port and virtual time: one reply per
// request, in order, whatever the line does, on RTU and on Modbus TCP.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/ModbusClient.h"
#include "protocol/Mbap.h"
#include "protocol/Pdu.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::HexBytes;
using testing::ToHex;
using testing::WithCrc;

// Virtual milliseconds that the Send helper passes with each request. The expected times in the
// tables below lie around it: 99 is just before the timeout, 101 just after.
constexpr milliseconds kTimeout{100};

// A bare PDU, without unit or CRC: function 03, first register 0x15 (21), two registers. The
// framing adds the rest.
const Bytes kReadPositionPdu = HexBytes("03 00 15 00 02");
// Unit 0, function 03, 4 data bytes and the CRC, 9 bytes in all. The data 00 01 E2 40 is 123456.
const Bytes kPositionAnswer = WithCrc("00 03 04 00 01 E2 40");

// One finished request as text and numbers, so that a whole outcome fits in a table row. In the
// recorded replies, at is the absolute virtual time; in the value expected by ExpectOneReply it
// counts from the request.
struct Seen {
    std::string what;  // "answer 03 04 ...", "exception 83 02", "no answer", "port failed", "cancelled"
    std::int64_t at;   // virtual ms
    int dropped;
    int unmatched;
};

// The test fixture is itself the client's event receiver, and LineFraming picks the wire format.
// The tests script the line through port.onWrite, move the clock by hand and then read what the
// callbacks recorded. Nothing waits in real time, so the expected times can be exact.
template <typename LineFraming>
class ClientFixture : public ::testing::Test, public ClientEvents {
protected:
    void SetUp() override
    {
        port.existing = {1};
        ASSERT_EQ(port.Open("COM1", {}), PortError::None);
        client->SetEvents(this);
        // Each frame becomes one string: direction, bytes, then role and status. Good frames
        // without a special role get no suffix, so a test can compare whole strings or look only
        // at the ending.
        client->SetTap([this](const TappedFrame& frame) {
            tapped.push_back(std::string(frame.direction == Direction::Sent ? "> " : "< ") + ToHex(frame.bytes) +
                             RoleText(frame.role) + StatusText(frame.status));
        });
    }

    // Records the reply first and calls the hook last. The hook may send another request or
    // destroy the client, so nothing after it may use the client or the reply.
    void ReplyFinished(const Reply& reply) override
    {
        std::string what;
        switch (reply.result) {
        case ReplyResult::Answer: what = "answer " + ToHex(reply.pdu); break;
        case ReplyResult::Exception: what = "exception " + ToHex(reply.pdu); break;
        case ReplyResult::NoAnswer: what = "no answer"; break;
        case ReplyResult::PortFailed: what = "port failed"; break;
        case ReplyResult::Cancelled: what = "cancelled"; break;
        }
        replies.push_back({what, clock.now(), reply.dropped, reply.unmatched});
        ids.push_back(reply.id);
        if (onReply) {
            onReply(reply);
        }
    }
    void PortFailed(PortError error) override { portFailures.push_back(error); }

    // Each enumerator has its own case and there is no default, which lets a compiler warn when
    // one is added. The final return serves values outside the enumeration.
    static std::string RoleText(FrameRole role)
    {
        switch (role) {
        case FrameRole::Answer: return " (answer)";
        case FrameRole::Echo: return " (echo)";
        case FrameRole::Request:
        case FrameRole::Other: return "";
        }
        return "";
    }
    static std::string StatusText(FrameStatus status)
    {
        switch (status) {
        case FrameStatus::Good: return "";
        case FrameStatus::TooShort: return " (too short)";
        case FrameStatus::BadCrc: return " (bad CRC)";
        case FrameStatus::Overflow: return " (overflow)";
        case FrameStatus::BadHeader: return " (bad header)";
        }
        return "";
    }

    // The device answers each request after delayMs.
    void AnswerWith(Bytes answer, std::int64_t delayMs)
    {
        // Both lambdas hold their own copy of the answer. A later AnswerWith therefore changes
        // only the requests written after it; a delivery already scheduled keeps its bytes.
        port.onWrite = [this, answer, delayMs](const Bytes&) { clock.After(delayMs, [this, answer] { port.Deliver(answer); }); };
    }

    // What arrives after a request, and when.
    using Arrivals = std::vector<std::pair<std::int64_t, Bytes>>;

    // One position read to unit, with line's arrivals after the request it
    // is given, ends in the one reply expected (its time from the request).
    void ExpectOneReply(const std::function<Arrivals(const Bytes& request)>& line, std::uint8_t unit,
                        const Seen& expected)
    {
        // Lets a test call this in a loop on the same client, because the count below must be 1
        // for each case. The other records, such as tapped and ids, keep growing.
        replies.clear();
        port.onWrite = [&](const Bytes& request) {
            for (const auto& [delay, bytes] : line(request)) {
                // The bytes are copied into the event because the list returned by line is gone
                // when this loop ends, before the clock moves.
                clock.After(delay, [this, bytes] { port.Deliver(bytes); });
            }
        };
        // The clock runs on from case to case, so times are compared as differences from here.
        const std::int64_t start = clock.now();
        Send(kReadPositionPdu, unit);
        // Ten times the timeout: a second reply to the same request would still fall in this
        // window and fail the count, and the line is quiet again before the next case.
        clock.Advance(1000);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].what, expected.what);
        EXPECT_EQ(replies[0].at - start, expected.at);
        EXPECT_EQ(replies[0].dropped, expected.dropped);
        EXPECT_EQ(replies[0].unmatched, expected.unmatched);
        EXPECT_EQ(client->Pending(), 0u);
    }

    // Expects the client to accept the request. A refusal is noted as a failure and gives id 0, so
    // the test runs on. A test that wants a refusal has to call client->Send itself.
    RequestId Send(const Bytes& pdu = kReadPositionPdu, std::uint8_t unit = 0)
    {
        const std::optional<RequestId> id = client->Send(unit, pdu, kTimeout);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    // The order of these members matters. They are destroyed in reverse, so the client goes before
    // the timers, framing and port it was built with, and the clock goes last.
    testing::VirtualClock clock;
    testing::FakeSerialPort port;
    testing::VirtualTimer answer{clock, 0};
    testing::VirtualTimer gap{clock, 0};
    testing::VirtualTimer silence{clock, 0};
    LineFraming framing;
    // The client takes its time from this function in microseconds, while the virtual clock counts
    // milliseconds; without the cast to microseconds the types would still convert, but only
    // through the signature of the callback.
    std::unique_ptr<ModbusClient> client = std::make_unique<ModbusClient>(
        port, framing, ModbusClient::Timers{answer, gap, silence},
        [this] { return std::chrono::duration_cast<std::chrono::microseconds>(milliseconds(clock.now())); });
    std::vector<Seen> replies;
    std::vector<RequestId> ids;
    std::vector<std::string> tapped;
    std::vector<PortError> portFailures;
    // Empty unless a test sets it. It runs inside the client's own callback, after the reply has
    // been recorded.
    std::function<void(const Reply&)> onReply;
};

using ClientTest = ClientFixture<RtuFraming>;
using MbapClientTest = ClientFixture<MbapFraming>;

// The reply carries the time of the delivery, 5 ms, so the client may not wait for a silence once
// the answer is complete.
TEST_F(ClientTest, AnAnswerEndsAsSoonAsItIsWhole)
{
    AnswerWith(kPositionAnswer, 5);
    Send();
    clock.Advance(5);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "answer 03 04 00 01 E2 40");
    EXPECT_EQ(replies[0].at, 5);
    EXPECT_EQ(tapped, (std::vector<std::string>{"> 00 03 00 15 00 02 D4 1E", "< " + ToHex(kPositionAnswer) + " (answer)"}));
}

TEST_F(ClientTest, OneReplyForEachWayARequestEnds)
{
    struct Case {
        const char* name;
        Arrivals line;  // what arrives, and when after the request
        std::string reply;
        std::int64_t at;
        int dropped;
        int unmatched;
    };
    // The request as it went out, CRC included, as an adapter that hears its own sending returns
    // it.
    const Bytes echo = HexBytes("00 03 00 15 00 02 D4 1E");
    // 8 bytes of echo and 9 of answer in a single delivery: the client has to find the border
    // between them without any pause to help.
    Bytes echoAndAnswer = echo;
    echoAndAnswer.insert(echoAndAnswer.end(), kPositionAnswer.begin(), kPositionAnswer.end());
    Bytes badCrc = kPositionAnswer;
    // Flipping one bit of the last byte leaves the length right, so only the CRC check can reject
    // the frame.
    badCrc.back() ^= 1;
    // A frame that fails its check counts as dropped; a good frame that isn't the answer counts as
    // unmatched. Neither ends the request. In AnswerOfAnotherRequest the frame at 2 ms has a good
    // CRC but announces 0x2A (42) data bytes where 4 were asked for, so it is unmatched and the
    // answer at 60 ms still counts.
    const Case cases[] = {
        {"Exception", {{3, WithCrc("00 83 02")}}, "exception 83 02", 3, 0, 0},
        {"Silence", {}, "no answer", kTimeout.count(), 0, 0},
        {"EchoThenAnswerInOneRead", {{2, echoAndAnswer}}, "answer 03 04 00 01 E2 40", 2, 0, 1},
        {"EchoAlone", {{2, echo}}, "no answer", kTimeout.count(), 0, 1},
        {"BadCrc", {{2, badCrc}}, "no answer", kTimeout.count(), 1, 0},
        {"AnswerOfAnotherRequest", {{2, WithCrc("00 03 2A 00")}, {60, kPositionAnswer}}, "answer 03 04 00 01 E2 40",
         60, 0, 1},
        // A chunked adapter: the start of the answer may pause up to 50 ms.
        {"AnswerInTwoChunks",
         {{2, Bytes(kPositionAnswer.begin(), kPositionAnswer.begin() + 4)},
          {42, Bytes(kPositionAnswer.begin() + 4, kPositionAnswer.end())}},
         "answer 03 04 00 01 E2 40", 42, 0, 0},
        // An answer that begins before the timeout has until its end.
        {"AnswerEndingAfterTheTimeout",
         {{99, Bytes(kPositionAnswer.begin(), kPositionAnswer.begin() + 4)},
          {101, Bytes(kPositionAnswer.begin() + 4, kPositionAnswer.end())}},
         "answer 03 04 00 01 E2 40", 101, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneReply([&](const Bytes&) { return c.line; }, 0, {c.reply, c.at, c.dropped, c.unmatched});
    }
}

TEST_F(ClientTest, ALineThatNeverGoesQuietEndsInNoAnswerSoonAfterTheTimeout)
{
    // A byte every millisecond, for ever: no silence ever ends a frame.
    std::function<void()> noise = [&] {
        port.Deliver(HexBytes("55"));
        // Each byte schedules the next through the same variable, so the chain lasts until that
        // variable is given something else.
        clock.After(1, noise);
    };
    port.onWrite = [&](const Bytes&) { clock.After(1, noise); };
    Send();
    // One byte at each millisecond from 1 to 600 makes 600 bytes. The overflow count below depends
    // on this length, so change them together.
    clock.Advance(600);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "no answer");
    // After the timeout: a chunked adapter's pause, the longest answer (9
    // bytes at 115200 baud) and the RTU silence.
    EXPECT_LE(replies[0].at, kTimeout.count() + 50 + 3);
    // A frame longer than any is dropped as soon as it is.
    EXPECT_EQ(std::count_if(tapped.begin(), tapped.end(), [](const std::string& t) { return t.ends_with("(overflow)"); }),
              2);
    // Breaks the chain: the variable now holds an empty function that neither delivers nor
    // schedules.
    noise = [] {};
}

TEST_F(ClientTest, AnAnswerRightAfterAFrameTooLongForAnyIsTaken)
{
    // Flood and answer arrive in one read of 265 bytes. Dropping the overlong frame must not take
    // the bytes behind it along, or the answer would be lost.
    Bytes flood(256, 0x55);
    flood.insert(flood.end(), kPositionAnswer.begin(), kPositionAnswer.end());
    port.onWrite = [&](const Bytes&) { clock.After(1, [&] { port.Deliver(flood); }); };
    Send();
    clock.Advance(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "answer 03 04 00 01 E2 40");
    EXPECT_EQ(replies[0].dropped, 1);
    // The request, the overflow and the answer.
    ASSERT_EQ(tapped.size(), 3u);
    EXPECT_TRUE(tapped[1].ends_with("(overflow)"));
}

TEST_F(ClientTest, RequestsGoOutOneAtATimeAndEndInOrder)
{
    AnswerWith(kPositionAnswer, 5);
    const RequestId first = Send();
    const RequestId second = Send(HexBytes("03 00 00 00 15"));
    // Send writes at once when the line is free. The second request is accepted, and counts as
    // pending, but waits for the first one's reply.
    EXPECT_EQ(port.written.size(), 1u);
    EXPECT_EQ(client->Pending(), 2u);
    // The first request has already scheduled its answer, so this script applies only to the
    // second. That gives each request a different result and makes a mix-up visible.
    AnswerWith(WithCrc("00 83 02"), 5);
    clock.Advance(20);
    ASSERT_EQ(port.written.size(), 2u);
    EXPECT_EQ(ToHex(port.written[1]), "00 03 00 00 00 15 85 D4");
    EXPECT_EQ(ids, (std::vector<RequestId>{first, second}));
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].what, "answer 03 04 00 01 E2 40");
    EXPECT_EQ(replies[1].what, "exception 83 02");
}

TEST_F(ClientTest, AReplyMaySendTheNextRequestOrEndTheClient)
{
    AnswerWith(kPositionAnswer, 5);
    int chained = 0;
    // The first two replies each send another request from within the callback, and the third
    // destroys the client there. After notifying, the client must not touch its own members
    // without knowing that it still exists.
    onReply = [&](const Reply&) {
        if (++chained < 3) {
            Send();
        } else {
            client.reset();
        }
    };
    Send();
    clock.Advance(100);
    EXPECT_EQ(chained, 3);
    EXPECT_EQ(port.written.size(), 3u);
}

// Both the request on the line and the one still waiting end when the port breaks, and the failure
// itself is reported once.
TEST_F(ClientTest, APortThatBreaksEndsEveryRequestThenSaysSo)
{
    Send();
    Send();
    clock.Advance(10);
    port.Break();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].what, "port failed");
    EXPECT_EQ(replies[1].what, "port failed");
    EXPECT_EQ(portFailures, std::vector<PortError>{PortError::LineGone});
    // Runs past the timeout of the first request: a timer left running would end it a second time.
    clock.Advance(1000);
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(ClientTest, AFailedWriteIsReportedAfterSendReturns)
{
    port.failWrite = true;
    Send();
    EXPECT_TRUE(replies.empty());
    // Moving by 0 ms runs what is already due. The failure comes from such an event and not from
    // within Send, so a caller has the request's id before its reply.
    clock.Advance(0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "port failed");
    EXPECT_EQ(portFailures, std::vector<PortError>{PortError::LineGone});
}

TEST_F(ClientTest, NothingIsSentOnAClosedPortAndCancelEndsEveryRequest)
{
    Send();
    Send();
    // Unlike a failed write, cancelling delivers its replies before the call returns. The thousand
    // milliseconds that follow show that no timer is left to add another.
    client->Cancel();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].what, "cancelled");
    EXPECT_EQ(replies[1].what, "cancelled");
    clock.Advance(1000);
    EXPECT_EQ(replies.size(), 2u);
    ASSERT_TRUE(port.Close());
    // Calls the client directly, because the Send helper would count the refusal as a failure.
    EXPECT_FALSE(client->Send(0, kReadPositionPdu, kTimeout).has_value());
}

// Modbus TCP frames, as a gateway sends them: its transaction id, unit id 5.
constexpr std::uint8_t kUnit = 5;

Bytes Mbap(std::uint16_t transaction, std::uint8_t unit, const char* pdu)
{
    return MbapFrame(transaction, unit, HexBytes(pdu));
}

// Takes the bytes from from up to, but not including, to. Only to is limited to the size, so 99
// means the rest of the frame; from must lie within it.
Bytes Part(const Bytes& bytes, std::size_t from, std::size_t to)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

Bytes Joined(const Bytes& first, const Bytes& second)
{
    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

TEST(MbapFraming, EachRequestTakesTheNextTransactionIdAndAFrameEndsWhereItsLengthSays)
{
    MbapFraming framing;
    // Transaction 1, protocol 0, then length 6, which counts the unit byte and the 5 bytes of the
    // PDU but not the 6 bytes before them.
    EXPECT_EQ(ToHex(framing.Wrap(kUnit, kReadPositionPdu)), "00 01 00 00 00 06 05 03 00 15 00 02");
    const Bytes request = framing.Wrap(kUnit, kReadPositionPdu);
    EXPECT_EQ(ToHex(request), "00 02 00 00 00 06 05 03 00 15 00 02");
    struct Case {
        const char* bytes;
        FrameCheck check;
        FrameStatus status;
    };
    // Check looks at the start of a stream and Judge at the same bytes as a finished frame, so a
    // partial frame is too short if it ends there. With length 7 a frame has 6 + 7 = 13 bytes: 11
    // are partial, 13 complete. A wrong protocol id is refused at its first wrong byte, as in 00
    // 02 01, without waiting for the length.
    const Case cases[] = {
        {"00", FrameCheck::Partial, FrameStatus::TooShort},
        {"00 02 00 00 00", FrameCheck::Partial, FrameStatus::TooShort},
        {"00 02 00 00 00 07 05 03 04 00 01", FrameCheck::Partial, FrameStatus::TooShort},
        {"00 02 00 00 00 07 05 03 04 00 01 E2 40", FrameCheck::Complete, FrameStatus::Good},
        // Whole, whatever it answers: the next frame starts after it.
        {"77 77 00 00 00 03 09 83 0B", FrameCheck::Complete, FrameStatus::Good},
        // Protocol ids other than 0, and lengths no frame has, begin nothing.
        {"00 02 00 01", FrameCheck::Other, FrameStatus::BadHeader},
        {"00 02 01", FrameCheck::Other, FrameStatus::BadHeader},
        {"00 02 00 00 00 01 05", FrameCheck::Other, FrameStatus::BadHeader},
        {"00 02 00 00 00 FF", FrameCheck::Other, FrameStatus::BadHeader},
        {"00 02 00 00 01 00", FrameCheck::Other, FrameStatus::BadHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(framing.Check(request, HexBytes(c.bytes)), c.check);
        EXPECT_EQ(framing.Judge(HexBytes(c.bytes)), c.status);
    }
    // The zeros also give a length that no frame has, so this expects the size to be judged before
    // the header.
    EXPECT_EQ(framing.Judge(Bytes(kMaxMbapFrameSize + 1, 0)), FrameStatus::Overflow);
    // Length 3 makes a frame of 9 bytes, and this has 10: one byte too many is a bad header, not a
    // good frame with a rest.
    EXPECT_EQ(framing.Judge(HexBytes("00 02 00 00 00 03 05 83 0B 00")), FrameStatus::BadHeader);
}

TEST(MbapFraming, OnlyTheSameTransactionUnitAndFunctionOrItsExceptionAnswer)
{
    MbapFraming framing;
    // A fresh framing, so this request has transaction 1, which the cases below match or miss.
    const Bytes request = framing.Wrap(kUnit, kReadPositionPdu);
    // The refused frames each miss on one point: transaction, unit, function (90 is the exception
    // to function 10), byte count, a missing data byte, or an exception without its code.
    const struct {
        Bytes frame;
        const char* pdu;  // the answer's PDU; "" when the frame answers nothing
    } cases[] = {
        {Mbap(1, kUnit, "03 04 00 01 E2 40"), "03 04 00 01 E2 40"},
        {Mbap(1, kUnit, "83 0B"), "83 0B"},
        {Mbap(1, kUnit, "83 02"), "83 02"},
        {Mbap(2, kUnit, "03 04 00 01 E2 40"), ""},
        {Mbap(1, 6, "03 04 00 01 E2 40"), ""},
        {Mbap(1, 0, "03 04 00 01 E2 40"), ""},
        {Mbap(1, kUnit, "90 0B"), ""},
        {Mbap(1, kUnit, "03 2A 00 01"), ""},
        {Mbap(1, kUnit, "03 04 00 01 E2"), ""},
        {Mbap(1, kUnit, "83"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.frame));
        const auto pdu = framing.AnswerPdu(request, c.frame);
        EXPECT_EQ(pdu ? ToHex(*pdu) : "", c.pdu);
    }
    // A save's acknowledgement names the register block it wrote.
    const Bytes save = framing.Wrap(kUnit, HexBytes("10 00 13 00 02 04 00 01 86 A0"));
    EXPECT_TRUE(framing.AnswerPdu(save, Mbap(2, kUnit, "10 00 13 00 02")).has_value());
    EXPECT_FALSE(framing.AnswerPdu(save, Mbap(2, kUnit, "10 00 13 00 01")).has_value());
}

// One client runs all the cases, so its transaction id rises from case to case. That is why each
// stream is a function of the id and not a fixed list of bytes.
TEST_F(MbapClientTest, OneReplyForEachWayAStreamCarriesTheAnswer)
{
    struct Case {
        const char* name;
        // What arrives, and when after the request, for the request's transaction id.
        std::function<Arrivals(std::uint16_t)> stream;
        std::string reply;
        std::int64_t at;
        int dropped;
        int unmatched;
    };
    const auto answer = [](std::uint16_t id) { return Mbap(id, kUnit, "03 04 00 01 E2 40"); };
    const Case cases[] = {
        {"Whole", [&](std::uint16_t id) { return Arrivals{{3, answer(id)}}; },
         "answer 03 04 00 01 E2 40", 3, 0, 0},
        // The header and the PDU apart, 300 ms between them, as behind a delayed acknowledgement.
        {"InTwoSegments",
         [&](std::uint16_t id) {
             // The first 7 bytes are the header with the unit, the rest is the PDU. The frame
             // begins at 3 ms, so the 100 ms timeout doesn't cut it off at 300.
             return Arrivals{{3, Part(answer(id), 0, 7)}, {300, Part(answer(id), 7, 99)}};
         },
         "answer 03 04 00 01 E2 40", 300, 0, 0},
        // A late answer to an earlier request, and this one's, in one read.
        {"LateAnswerAndAnswerInOneRead",
         [&](std::uint16_t id) {
             // The cast is needed because id - 1 is computed as int. The older frame counts as
             // unmatched, and the client reads on behind it in the same delivery.
             return Arrivals{
                 {4, Joined(Mbap(static_cast<std::uint16_t>(id - 1), kUnit, "83 0B"), answer(id))}};
         },
         "answer 03 04 00 01 E2 40", 4, 0, 1},
        {"WrongTransactionOnly",
         [&](std::uint16_t id) {
             return Arrivals{{4, answer(static_cast<std::uint16_t>(id + 1))}};
         },
         "no answer", kTimeout.count(), 0, 1},
        {"OtherUnit",
         [&](std::uint16_t id) {
             return Arrivals{{4, Mbap(id, 6, "03 04 00 01 E2 40")}};
         },
         "no answer", kTimeout.count(), 0, 1},
        {"GatewayGotNoAnswer",
         [&](std::uint16_t id) { return Arrivals{{60, Mbap(id, kUnit, "83 0B")}}; },
         "exception 83 0B", 60, 0, 0},
        {"NoHeader",
         [&](std::uint16_t) { return Arrivals{{4, HexBytes("00 01 02 03 04 05 06")}}; },
         "no answer", kTimeout.count(), 1, 0},
        // An answer begun before the timeout has until its end.
        {"EndingAfterTheTimeout",
         [&](std::uint16_t id) {
             return Arrivals{{99, Part(answer(id), 0, 9)}, {140, Part(answer(id), 9, 99)}};
         },
         "answer 03 04 00 01 E2 40", 140, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOneReply([&](const Bytes& request) { return c.stream(MbapTransaction(request)); }, kUnit,
                       {c.reply, c.at, c.dropped, c.unmatched});
    }
}

// The first request's answer comes after its timeout, pausing longer than
// the silence that ends other bytes, and the next request goes out while it
// arrives: cut where the request went, or at that silence, its rest would
// pass for the start of a frame and swallow the answer behind it.
TEST_F(MbapClientTest, AFrameBegunBeforeARequestEndsAsItself)
{
    // The timeline: request 1 at 0, its timeout at 100, 5 bytes of its answer at 150, request 2 at
    // 160, the other 8 bytes at 240, and the answer to request 2 at 160 + 90 = 250.
    port.onWrite = [&](const Bytes& request) {
        const Bytes answer = Mbap(MbapTransaction(request), kUnit, "03 04 00 01 E2 40");
        if (MbapTransaction(request) == 1) {
            clock.After(150, [this, answer] { port.Deliver(Part(answer, 0, 5)); });
            clock.After(240, [this, answer] { port.Deliver(Part(answer, 5, 99)); });
        } else {
            clock.After(90, [this, answer] { port.Deliver(answer); });
        }
    };
    Send(kReadPositionPdu, kUnit);
    clock.After(160, [this] { Send(kReadPositionPdu, kUnit); });
    clock.Advance(1000);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].what, "no answer");
    EXPECT_EQ(replies[1].what, "answer 03 04 00 01 E2 40");
    EXPECT_EQ(replies[1].at, 250);
    // The late frame was put together whole and recognised as belonging to another transaction. It
    // is counted on the request that was running when it ended.
    EXPECT_EQ(replies[1].unmatched, 1);
    // Discarding the port's input before sending would lose the start of the late frame, so the
    // client may not do so here.
    EXPECT_EQ(port.inputDiscards, 0);
}

}  // namespace
}  // namespace corvanta
