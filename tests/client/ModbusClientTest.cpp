// The client of a line on a fake port and virtual time: one reply per
// request, in order, whatever the line does.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/ModbusClient.h"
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

constexpr milliseconds kTimeout{100};

const Bytes kReadPositionPdu = HexBytes("03 00 15 00 02");
const Bytes kPositionAnswer = WithCrc("00 03 04 00 01 E2 40");

struct Seen {
    std::string what;  // "answer 03 04 ...", "exception 83 02", "no answer", "port failed", "cancelled"
    std::int64_t at;   // virtual ms
    int dropped;
    int unmatched;
};

class ClientTest : public ::testing::Test, public ClientEvents {
protected:
    void SetUp() override
    {
        port.existing = {1};
        ASSERT_EQ(port.Open("COM1", {}), PortError::None);
        client->SetEvents(this);
        client->SetTap([this](const TappedFrame& frame) {
            tapped.push_back(std::string(frame.direction == Direction::Sent ? "> " : "< ") + ToHex(frame.bytes) +
                             RoleText(frame.role) + StatusText(frame.status));
        });
    }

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
        }
        return "";
    }

    // The device answers each request after delayMs.
    void AnswerWith(Bytes answer, std::int64_t delayMs)
    {
        port.onWrite = [this, answer, delayMs](const Bytes&) { clock.After(delayMs, [this, answer] { port.Deliver(answer); }); };
    }

    RequestId Send(const Bytes& pdu = kReadPositionPdu)
    {
        const std::optional<RequestId> id = client->Send(0, pdu, kTimeout);
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }

    testing::VirtualClock clock;
    testing::FakeSerialPort port;
    testing::VirtualTimer answer{clock, 0};
    testing::VirtualTimer gap{clock, 0};
    testing::VirtualTimer silence{clock, 0};
    RtuFraming framing;
    std::unique_ptr<ModbusClient> client = std::make_unique<ModbusClient>(
        port, framing, ModbusClient::Timers{answer, gap, silence},
        [this] { return std::chrono::duration_cast<std::chrono::microseconds>(milliseconds(clock.now())); });
    std::vector<Seen> replies;
    std::vector<RequestId> ids;
    std::vector<std::string> tapped;
    std::vector<PortError> portFailures;
    std::function<void(const Reply&)> onReply;
};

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
        std::vector<std::pair<std::int64_t, Bytes>> line;  // what arrives, and when after the request
        std::string reply;
        std::int64_t at;
        int dropped;
        int unmatched;
    };
    const Bytes echo = HexBytes("00 03 00 15 00 02 D4 1E");
    Bytes echoAndAnswer = echo;
    echoAndAnswer.insert(echoAndAnswer.end(), kPositionAnswer.begin(), kPositionAnswer.end());
    Bytes badCrc = kPositionAnswer;
    badCrc.back() ^= 1;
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
        replies.clear();
        port.onWrite = [&](const Bytes&) {
            for (const auto& [delay, bytes] : c.line) {
                clock.After(delay, [this, bytes] { port.Deliver(bytes); });
            }
        };
        const std::int64_t start = clock.now();
        Send();
        clock.Advance(1000);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].what, c.reply);
        EXPECT_EQ(replies[0].at - start, c.at);
        EXPECT_EQ(replies[0].dropped, c.dropped);
        EXPECT_EQ(replies[0].unmatched, c.unmatched);
        EXPECT_EQ(client->Pending(), 0u);
    }
}

TEST_F(ClientTest, ALineThatNeverGoesQuietEndsInNoAnswerSoonAfterTheTimeout)
{
    // A byte every millisecond, for ever: no silence ever ends a frame.
    std::function<void()> noise = [&] {
        port.Deliver(HexBytes("55"));
        clock.After(1, noise);
    };
    port.onWrite = [&](const Bytes&) { clock.After(1, noise); };
    Send();
    clock.Advance(600);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "no answer");
    // After the timeout: a chunked adapter's pause, the longest answer (9
    // bytes at 115200 baud) and the RTU silence.
    EXPECT_LE(replies[0].at, kTimeout.count() + 50 + 3);
    // A frame longer than any is dropped as soon as it is.
    EXPECT_EQ(std::count_if(tapped.begin(), tapped.end(), [](const std::string& t) { return t.ends_with("(overflow)"); }),
              2);
    noise = [] {};
}

TEST_F(ClientTest, AnAnswerRightAfterAFrameTooLongForAnyIsTaken)
{
    Bytes flood(256, 0x55);
    flood.insert(flood.end(), kPositionAnswer.begin(), kPositionAnswer.end());
    port.onWrite = [&](const Bytes&) { clock.After(1, [&] { port.Deliver(flood); }); };
    Send();
    clock.Advance(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "answer 03 04 00 01 E2 40");
    EXPECT_EQ(replies[0].dropped, 1);
    ASSERT_EQ(tapped.size(), 3u);
    EXPECT_TRUE(tapped[1].ends_with("(overflow)"));
}

TEST_F(ClientTest, RequestsGoOutOneAtATimeAndEndInOrder)
{
    AnswerWith(kPositionAnswer, 5);
    const RequestId first = Send();
    const RequestId second = Send(HexBytes("03 00 00 00 15"));
    EXPECT_EQ(port.written.size(), 1u);
    EXPECT_EQ(client->Pending(), 2u);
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
    clock.Advance(1000);
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(ClientTest, AFailedWriteIsReportedAfterSendReturns)
{
    port.failWrite = true;
    Send();
    EXPECT_TRUE(replies.empty());
    clock.Advance(0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].what, "port failed");
    EXPECT_EQ(portFailures, std::vector<PortError>{PortError::LineGone});
}

TEST_F(ClientTest, NothingIsSentOnAClosedPortAndCancelEndsEveryRequest)
{
    Send();
    Send();
    client->Cancel();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].what, "cancelled");
    EXPECT_EQ(replies[1].what, "cancelled");
    clock.Advance(1000);
    EXPECT_EQ(replies.size(), 2u);
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(client->Send(0, kReadPositionPdu, kTimeout).has_value());
}

}  // namespace
}  // namespace corvanta
