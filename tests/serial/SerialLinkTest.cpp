// The serial link on a fake port and virtual time: what it asks of the port,
// and the events it reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Frame.h"
#include "serial/SerialLink.h"
#include "tests/support/Fakes.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeSerialPort;
using testing::HexBytes;
using testing::ToHex;
using testing::VirtualClock;
using testing::VirtualTimer;

// Runs SerialLink against a fake port, a virtual clock and a listener that writes down each
// notice. Bytes given to port.Deliver are collected by the link, and clock.Advance lets the frame
// timer run out, upon which the link judges the collected bytes and tells the listener. Tests
// compare two records: port.log, what the link asked of the port, and listener.events, what it
// reported, with the time and the port's state. The fixture's OpenPort empties both, so later
// checks see only what followed the opening. The last tests check the timing calculations alone,
// without a link.
constexpr const char* kPositionAnswer = "00 03 04 00 00 12 34 E7 84";
constexpr const char* kPresetAck = "00 10 00 13 00 02 B1 DC";

// The payload followed by its CRC, low byte first.
Bytes WithCrc(Bytes payload)
{
    // Makes room for the CRC, which AppendCrc writes into the last two bytes. An empty payload
    // therefore still gives two bytes, FF FF.
    payload.resize(payload.size() + 2);
    AppendCrc(payload);
    return payload;
}

// A function-3 configuration answer: 21 registers, 47 bytes.
Bytes ConfigAnswer()
{
    // The third byte is the data length: 0x2A is 42, two bytes for each register. The data runs
    // from 0x10 to 0x39 without a repeat, so a byte in the wrong place shows up in a comparison.
    Bytes payload{0x00, 0x03, 0x2A};
    for (int i = 0; i < 42; ++i) {
        payload.push_back(static_cast<std::uint8_t>(0x10 + i));
    }
    return WithCrc(payload);
}

// Filler of the given length that passes the CRC rule.
Bytes ValidFrameOfLength(std::size_t length)
{
    Bytes payload;
    // Written as i + 2 < length because length - 2 would wrap round for lengths below 2. A length
    // of 81 gives 79 filler bytes and two of CRC; the filler values wrap at 256, so index 37 gives
    // 260, stored as 4.
    for (std::size_t i = 0; i + 2 < length; ++i) {
        payload.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    }
    return WithCrc(payload);
}

// Equality covers all three fields, so a test that compares whole events also checks when the
// notice came and whether the port was open at that moment. Tests that care only about the text
// use Whats.
struct Event {
    std::string what;  // "opened", "closed", "failed", "accepted HEX" or "dropped REASON HEX"
    std::int64_t atMs;
    bool portOpen;
    bool operator==(const Event&) const = default;
};

// By DropReason.
constexpr const char* kReasonNames[] = {"short", "crc", "overflow", "echo"};

class RecordingListener : public LinkListener {
public:
    RecordingListener(SerialPort& port, VirtualClock& clock) : port_(port), clock_(clock) {}

    void PortOpened() override { Record("opened"); }
    void PortClosed() override { Record("closed"); }
    void PortFailed(PortError error) override
    {
        failures.push_back(error);
        Record("failed");
        if (whileFailing) {
            // The callback is taken out of the member before it runs. If the link reported another
            // failure from inside it, the nested call would find the member empty and not recurse.
            std::exchange(whileFailing, nullptr)();
        }
    }
    void FrameAccepted(std::span<const std::uint8_t> frame) override { Record("accepted " + ToHex(frame)); }
    void FrameDropped(DropReason reason, std::span<const std::uint8_t> bytes) override
    {
        // The enum value is used as an index, so a DropReason that is added or moved needs the
        // same change in kReasonNames. Otherwise the text is wrong or the read goes past the four
        // names.
        Record(std::string("dropped ") + kReasonNames[static_cast<int>(reason)] + " " + ToHex(bytes));
    }

    std::vector<std::string> Whats() const
    {
        std::vector<std::string> out;
        for (const Event& e : events) {
            out.push_back(e.what);
        }
        return out;
    }
    std::vector<Event> events;
    std::vector<PortError> failures;
    // Runs once inside the next failure report: more notices while it is handled.
    std::function<void()> whileFailing;

private:
    // The port is asked at the moment of the notice, which is how the tests tell that a port was
    // closed before its failure or closing was reported.
    void Record(std::string what) { events.push_back({std::move(what), clock_.now(), port_.IsOpen()}); }
    SerialPort& port_;
    VirtualClock& clock_;
};

// Which ports exist, which another program holds, which numbers stand for no device.
struct Ports {
    std::set<std::int16_t> existing;
    std::set<std::int16_t> held;
    std::set<std::int16_t> refused;
};

class SerialLinkTest : public ::testing::Test {
protected:
    SerialLinkTest() { link.SetListener(&listener); }

    void SetPorts(const Ports& ports)
    {
        port.existing = ports.existing;
        port.held = ports.held;
        port.refused = ports.refused;
    }

    // Puts COM1 in place, opens it and empties both records. ASSERT_EQ leaves only this helper
    // when it fails; the calling test carries on, with the records not emptied.
    void OpenPort()
    {
        port.existing.insert(1);
        ASSERT_EQ(link.OpenPort(1), PortError::None);
        listener.events.clear();
        port.log.clear();
    }

    std::vector<std::string> Accepted() const
    {
        std::vector<std::string> out;
        for (const std::string& what : listener.Whats()) {
            if (what.starts_with("accepted ")) {
                // The prefix is nine characters long, so the hex text starts at index 9. Dropped
                // frames are passed over, which means an empty result does not say that nothing
                // was judged.
                out.push_back(what.substr(9));
            }
        }
        return out;
    }

    // The declaration order matters: the timer is built on the clock, the link on the port and the
    // timer, and the listener on the port and the clock. The constructor body hands the listener
    // to the link once all of them exist.
    VirtualClock clock;
    VirtualTimer frameTimer{clock, kFrameGap.count()};
    FakeSerialPort port;
    SerialLink link{port, frameTimer, port.Mapper()};
    RecordingListener listener{port, clock};
};

// --- Port probe ---

struct ProbeCase {
    const char* name;
    Ports ports;
    std::vector<std::int16_t> found;
};

class ProbeTest : public SerialLinkTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, FindsThePortsThatCouldOpen)
{
    const ProbeCase& c = GetParam();
    SetPorts(c.ports);

    EXPECT_EQ(link.ProbePorts(), c.found);

    // Only asked, in ascending order, each number that stands for a device:
    // nothing opened, no settings, nothing sent or read, nothing reported.
    std::vector<std::string> expected;
    for (int n = 1; n <= 20; ++n) {
        // A refused number has no device to ask about, so it leaves no entry: with 2 refused the
        // log goes from COM1 to COM3, 19 entries in all. Absent and held ports are still asked,
        // and numbers 0 and 21 are not, even where they exist.
        if (!c.ports.refused.contains(static_cast<std::int16_t>(n))) {
            expected.push_back("probe COM" + std::to_string(n));
        }
    }
    EXPECT_EQ(port.log, expected);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(listener.events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ProbeTest,
    ::testing::Values(ProbeCase{"ThreeAndTwelve", {{3, 12}, {}, {}}, {3, 12}},
                      ProbeCase{"HeldPortLeftOut", {{3, 5, 12}, {5}, {}}, {3, 12}},
                      ProbeCase{"NumberWithoutDeviceLeftOut", {{2, 4}, {}, {2}}, {4}},
                      ProbeCase{"OnlyOneToTwenty", {{0, 1, 20, 21}, {}, {}}, {1, 20}},
                      ProbeCase{"NoPort", {}, {}}, ProbeCase{"AllHeld", {{1, 2}, {1, 2}, {}}, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, ProbeWhileAPortIsOpenAsksNothing)
{
    OpenPort();
    // A second port that is there and free makes sure the empty answer comes from the open port
    // and not from a lack of ports to find.
    port.existing.insert(2);

    EXPECT_TRUE(link.ProbePorts().empty());
    EXPECT_TRUE(port.log.empty());
}

// --- Opening and closing ---

struct OpenCase {
    const char* name;
    Ports ports;
    PortError error;
    std::vector<std::string> log;
};

class OpenTest : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, ReportsWhyItFailed)
{
    const OpenCase& c = GetParam();
    SetPorts(c.ports);

    // These settings differ from the default 115200 8N1, so the logged 38400 8O1 shows that the
    // caller's settings reach the port unchanged.
    EXPECT_EQ(link.OpenPort(4, {38400, Parity::Odd}), c.error);

    EXPECT_EQ(port.log, c.log);
    EXPECT_EQ(port.IsOpen(), c.error == PortError::None);
    // A failed opening is told only through the return value. The listener hears of an opening
    // when it succeeded.
    EXPECT_EQ(listener.Whats(), c.error == PortError::None ? std::vector<std::string>{"opened"}
                                                           : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OpenTest,
    ::testing::Values(OpenCase{"Opens", {{4}, {}, {}}, PortError::None, {"open COM4 38400 8O1"}},
                      OpenCase{"Absent", {{3}, {}, {}}, PortError::NoSuchDevice, {"open COM4 38400 8O1"}},
                      OpenCase{"Held", {{4}, {4}, {}}, PortError::HeldExclusive, {"open COM4 38400 8O1"}},
                      // A number that stands for no device never reaches the port.
                      OpenCase{"NoDeviceForTheNumber", {{4}, {}, {4}}, PortError::NoSuchPort, {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, OpensADeviceByPathWithTheWindowsSettingsByDefault)
{
    port.existing.insert(7);
    EXPECT_EQ(link.OpenDevice("COM7"), PortError::None);
    EXPECT_EQ(port.log, std::vector<std::string>{"open COM7 115200 8N1"});
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"opened"});
}

TEST_F(SerialLinkTest, ClosingReleasesThePort)
{
    OpenPort();
    EXPECT_TRUE(link.ClosePort());
    EXPECT_EQ(port.log, std::vector<std::string>{"close"});
    // The false says that the port was already closed when the listener was told; the time is 0
    // because the clock never moved.
    EXPECT_EQ(listener.events, (std::vector<Event>{{"closed", 0, false}}));
}

TEST_F(SerialLinkTest, FailingCloseReportsNothing)
{
    OpenPort();
    port.failClose = true;
    EXPECT_FALSE(link.ClosePort());
    // When the port refuses to close, the link goes on treating it as open, so its state agrees
    // with the port's and the caller can try again.
    EXPECT_TRUE(link.IsPortOpen());
    EXPECT_TRUE(listener.events.empty());
}

// --- Sending ---

TEST_F(SerialLinkTest, SendFrameDropsBothBuffersThenWritesTheWholeFrame)
{
    OpenPort();

    EXPECT_TRUE(link.SendFrame(HexBytes("00 03 00 00 00 15 85 D4")));

    // The order is part of the check: dropping the output after the write could throw away the
    // request itself.
    EXPECT_EQ(port.log,
              (std::vector<std::string>{"discard input", "discard output", "write 00 03 00 00 00 15 85 D4"}));
}

TEST_F(SerialLinkTest, SendFrameKeepsTheBytesAlreadyCollected)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    port.Deliver(Bytes(answer.begin(), answer.begin() + 3));
    clock.Advance(10);

    ASSERT_TRUE(link.SendFrame(HexBytes("00 03 00 15 00 02 D4 1E")));
    // The discard empties the port's buffers, not the link's own. The three bytes read earlier
    // stay, and the six delivered next complete the nine-byte answer, since only 10 ms of the gap
    // have passed.
    EXPECT_EQ(link.ReceiveCount(), 3);

    port.Deliver(Bytes(answer.begin() + 3, answer.end()));
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

TEST_F(SerialLinkTest, WriteFailureClosesThePortAndReportsItOnce)
{
    OpenPort();
    port.failWrite = true;

    EXPECT_FALSE(link.SendFrame(HexBytes("00 03 00 15 00 02 D4 1E")));
    // The first failure has already closed the port, so this call fails too but has nothing new to
    // report.
    EXPECT_FALSE(link.SendFrame(HexBytes("00 03 00 15 00 02 D4 1E")));

    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(listener.events, (std::vector<Event>{{"failed", 0, false}}));
    EXPECT_EQ(listener.failures, std::vector<PortError>{PortError::LineGone});
}

// --- Port failure ---

TEST_F(SerialLinkTest, PortFailureClosesThePortBeforeItIsReported)
{
    OpenPort();
    port.Break();
    // The false shows that the port was closed before the listener heard of the failure, so a
    // listener may open a port again from inside the report without meeting the old one still
    // open.
    EXPECT_EQ(listener.events, (std::vector<Event>{{"failed", 0, false}}));
    EXPECT_EQ(port.log, std::vector<std::string>{"close"});
}

TEST_F(SerialLinkTest, APortThatCannotBeReleasedIsGivenUpOnce)
{
    OpenPort();
    // The device is gone and the platform cannot release the port either, so
    // it keeps reporting open while more failure notices come in.
    port.failClose = true;
    // The port still says it is open during the report, so its state alone cannot hold back a
    // second one. The link has to remember that it gave the port up, both for another notice and
    // for a send.
    listener.whileFailing = [this] {
        link.PortBroke(PortError::LineGone);
        link.SendFrame(HexBytes("00"));
    };

    link.PortBroke(PortError::LineGone);

    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"failed"});
    EXPECT_TRUE(port.IsOpen());
    // A closing asked for afterwards tries again.
    port.failClose = false;
    // Giving up does not bar a later close. Once the port can be released, it is closed and
    // reported like an ordinary closing, after the failure.
    EXPECT_TRUE(link.ClosePort());
    EXPECT_EQ(listener.Whats(), (std::vector<std::string>{"failed", "closed"}));
}

TEST_F(SerialLinkTest, PortFailureWhileClosedDoesNothing)
{
    link.PortBroke(PortError::LineGone);

    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(port.log.empty());
}

// --- Frames ---

struct FrameCase {
    const char* name;
    Bytes frame;
    std::string event;
};

class FrameTest : public SerialLinkTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, IsJudgedOnceAtTheEndOfTheFrame)
{
    OpenPort();
    port.Deliver(GetParam().frame);
    // Twice the gap of 50 ms, so a timer that fired again would leave a second event in the list.
    clock.Advance(100);

    EXPECT_EQ(listener.Whats(), std::vector<std::string>{GetParam().event});
    EXPECT_EQ(link.ReceiveCount(), 0);
    EXPECT_FALSE(frameTimer.IsRunning());
}

std::string AcceptedEvent(const Bytes& frame)
{
    return "accepted " + ToHex(frame);
}

// The short ones would pass the CRC check over their leading bytes, so only
// the length rule drops them.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"Position", HexBytes(kPositionAnswer), AcceptedEvent(HexBytes(kPositionAnswer))},
                      FrameCase{"PresetAck", HexBytes(kPresetAck), AcceptedEvent(HexBytes(kPresetAck))},
                      FrameCase{"Configuration", ConfigAnswer(), AcceptedEvent(ConfigAnswer())},
                      FrameCase{"FiveBytes", WithCrc(HexBytes("00 83 02")), "accepted 00 83 02 91 31"},
                      FrameCase{"FillsTheBuffer", ValidFrameOfLength(81), AcceptedEvent(ValidFrameOfLength(81))},
                      FrameCase{"OneByte", HexBytes("00"), "dropped short 00"},
                      FrameCase{"TwoBytes", WithCrc({}), "dropped short FF FF"},
                      FrameCase{"ThreeBytes", WithCrc(HexBytes("00")), "dropped short 00 BF 40"},
                      FrameCase{"FourBytes", WithCrc(HexBytes("00 03")), "dropped short 00 03 41 B1"},
                      FrameCase{"CrcSwapped", HexBytes("00 03 00 15 00 02 1E D4"), "dropped crc 00 03 00 15 00 02 1E D4"},
                      FrameCase{"TwoAnswers", HexBytes(std::string(kPositionAnswer) + " " + kPresetAck),
                                "dropped crc " + std::string(kPositionAnswer) + " " + kPresetAck}),
    [](const auto& info) { return info.param.name; });

// An adapter without echo suppression: what the link sent last comes back
// before the answer, within the same 50 ms.
struct EchoCase {
    const char* name;
    std::string sent;
    std::string received;
    std::vector<std::string> events;
};

class EchoTest : public SerialLinkTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, TheCopyOfTheRequestIsNoPartOfTheAnswer)
{
    const EchoCase& c = GetParam();
    OpenPort();
    // Sending comes first because the link compares what it receives with the frame it sent last.
    // In EchoThenAnswer 17 bytes arrive, the leading 8 match the request and are cut, and the
    // other 9 are judged as the answer.
    ASSERT_TRUE(link.SendFrame(HexBytes(c.sent)));
    port.Deliver(HexBytes(c.received));
    clock.Advance(100);
    EXPECT_EQ(listener.Whats(), c.events);
    EXPECT_EQ(link.ReceiveCount(), 0);
}

// Function 3 asks for two registers from 0x0015. Two registers are four bytes, the 04 in
// kPositionAnswer.
constexpr const char* kReadPosition = "00 03 00 15 00 02 D4 1E";
// Function 0x10 writes two registers from 0x0013. Its acknowledgement repeats the first six bytes
// and adds a CRC of its own, so only a match over all 13 bytes may count as an echo; a shorter
// comparison would take the acknowledgement for one.
constexpr const char* kPreset = "00 10 00 13 00 02 04 00 01 86 A0 85 92";

// In EchoOfAnEarlierRequest the bytes differ from the last request at the second one, 10 against
// 03. Nothing is cut, and all 21 bytes fail the CRC as one frame.
INSTANTIATE_TEST_SUITE_P(
    Frames, EchoTest,
    ::testing::Values(
        EchoCase{"EchoThenAnswer", kReadPosition, std::string(kReadPosition) + " " + kPositionAnswer,
                 {AcceptedEvent(HexBytes(kPositionAnswer))}},
        EchoCase{"EchoOfTheSaveAndItsAcknowledgement", kPreset, std::string(kPreset) + " " + kPresetAck,
                 {AcceptedEvent(HexBytes(kPresetAck))}},
        // More than 50 ms before the answer: the echo alone acknowledges nothing.
        EchoCase{"EchoAlone", kPreset, kPreset, {std::string("dropped echo ") + kPreset}},
        EchoCase{"AnswerAlone", kReadPosition, kPositionAnswer, {AcceptedEvent(HexBytes(kPositionAnswer))}},
        // A part of the copy is left as it is, and the frame fails as before.
        EchoCase{"PartOfTheEcho", kReadPosition, std::string("00 03 00 15 00 02 ") + kPositionAnswer,
                 {std::string("dropped crc 00 03 00 15 00 02 ") + kPositionAnswer}},
        EchoCase{"EchoOfAnEarlierRequest", kReadPosition, std::string(kPreset) + " " + kPresetAck,
                 {std::string("dropped crc ") + kPreset + " " + kPresetAck}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, PositionAnswerWithAnyByteChangedIsDropped)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    for (std::size_t i = 0; i < answer.size(); ++i) {
        // One low bit, one high bit and all eight bits of each byte: 27 changed frames for the
        // nine bytes. A 16-bit CRC catches every error confined to one byte, so none of them can
        // pass by chance.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << "byte " << i << " xor " << int(flip));
            Bytes changed = answer;
            changed[i] ^= flip;
            port.Deliver(changed);
            // Ends the frame before the next variant arrives; otherwise the variants would be
            // collected as one long frame.
            clock.Advance(50);
            EXPECT_TRUE(Accepted().empty());
            EXPECT_EQ(link.ReceiveCount(), 0);
        }
    }
}

TEST_F(SerialLinkTest, NotificationsTwoMillisecondsApartAreOneFrame)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    port.Deliver(Bytes(answer.begin(), answer.begin() + 3));
    clock.Advance(2);
    port.Deliver(Bytes(answer.begin() + 3, answer.begin() + 6));
    clock.Advance(2);
    port.Deliver(Bytes(answer.begin() + 6, answer.end()));
    EXPECT_EQ(link.ReceiveCount(), 9);

    // The last part came at 4 ms, so the gap ends at 54. This step stops at 53, one short of it.
    clock.Advance(49);
    EXPECT_TRUE(listener.events.empty());
    clock.Advance(1);
    EXPECT_EQ(listener.events, (std::vector<Event>{{AcceptedEvent(answer), 54, true}}));

    // The timer runs once for each burst: without new bytes, the long wait brings no second
    // judgement.
    clock.Advance(500);
    EXPECT_EQ(listener.events.size(), 1u);
}

TEST_F(SerialLinkTest, APauseOfFiftyMillisecondsCutsTheFrame)
{
    for (int gap : {49, 50}) {
        SCOPED_TRACE(gap);
        listener.events.clear();
        OpenPort();
        const Bytes answer = HexBytes(kPositionAnswer);
        port.Deliver(Bytes(answer.begin(), answer.begin() + 4));
        // With 49 the timer is still running and the second part joins the first. With 50 it fires
        // inside this call, so the first four bytes are judged alone and the other five become a
        // frame of their own; neither is accepted.
        clock.Advance(gap);
        port.Deliver(Bytes(answer.begin() + 4, answer.end()));
        clock.Advance(50);
        EXPECT_EQ(Accepted(), gap < 50 ? std::vector<std::string>{kPositionAnswer} : std::vector<std::string>{});
        EXPECT_EQ(link.ReceiveCount(), 0);
        link.ClosePort();
    }
}

TEST_F(SerialLinkTest, AnEmptyNotificationStillRestartsTheGap)
{
    OpenPort();
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(40);
    // The restart depends on the notification, not on bytes having come with it. The gap now
    // counts from 40 ms and ends at 90, not at 50.
    port.Deliver({});
    clock.Advance(49);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(link.ReceiveCount(), 9);
    clock.Advance(1);
    EXPECT_EQ(listener.events, (std::vector<Event>{{AcceptedEvent(HexBytes(kPositionAnswer)), 90, true}}));
}

TEST_F(SerialLinkTest, AShorterFrameLeavesTheTailOfTheLongerOne)
{
    OpenPort();
    const Bytes config = ConfigAnswer();
    port.Deliver(config);
    clock.Advance(50);
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(50);

    EXPECT_EQ(Accepted(), (std::vector<std::string>{ToHex(config), kPositionAnswer}));
    // The 47-byte frame filled indexes 0 to 46 and the 9-byte one overwrote 0 to 8. The link
    // resets its count after a frame but leaves the old bytes in place, so only the first
    // ReceiveCount bytes belong to the frame being collected.
    for (std::size_t i = 9; i <= 46; ++i) {
        EXPECT_EQ(link.ReceiveBuffer()[i], config[i]) << "index " << i;
    }
}

TEST_F(SerialLinkTest, ClosingWhileCollectingStillHandsTheFrameOver)
{
    OpenPort();
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(10);
    link.ClosePort();
    // Closing does not stop the frame timer. The gap that began at 0 ends at 50, so a listener
    // must be ready for a frame after it was told of the closing, with the port no longer open.
    EXPECT_TRUE(frameTimer.IsRunning());
    EXPECT_EQ(link.ReceiveCount(), 9);

    clock.Advance(40);

    EXPECT_EQ(listener.events,
              (std::vector<Event>{{"closed", 10, false}, {AcceptedEvent(HexBytes(kPositionAnswer)), 50, false}}));
}

TEST_F(SerialLinkTest, OverlongBurstIsDroppedWholeAndTheNextFrameWorks)
{
    // The sizes below are worked out from this buffer length. A different length should stop the
    // build here rather than make the test check something else.
    static_assert(kReceiveBufferSize == 81);
    OpenPort();
    // The first 81 bytes alone would pass the CRC rule.
    Bytes burst = ValidFrameOfLength(81);
    for (int i = 0; i < 119; ++i) {
        burst.push_back(static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(burst.size(), 200u);

    // Of these 120 bytes 81 are kept and 39 lost; the 80 that follow are lost as well. The count
    // stays at 81 instead of running past the buffer.
    port.Deliver(Bytes(burst.begin(), burst.begin() + 120));
    EXPECT_EQ(link.ReceiveCount(), 81);
    port.Deliver(Bytes(burst.begin() + 120, burst.end()));
    EXPECT_EQ(link.ReceiveCount(), 81);
    EXPECT_TRUE(std::equal(burst.begin(), burst.begin() + 81, link.ReceiveBuffer().begin()));
    clock.Advance(50);

    // A count of 81 alone is no overflow, as FillsTheBuffer is accepted with just that. The link
    // must therefore note the lost bytes separately, or this valid-looking start would be
    // accepted.
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"dropped overflow " + ToHex(ValidFrameOfLength(81))});
    EXPECT_EQ(link.ReceiveCount(), 0);

    // The overflow mark must end with its burst; if it stayed set, this good frame would be
    // dropped too.
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

TEST_F(SerialLinkTest, ReceiveHandlerReadsWhatWaitsAndRestartsTheGap)
{
    OpenPort();
    port.Deliver(HexBytes("01 02"));
    // A single read and nothing else: receiving neither discards nor writes.
    EXPECT_EQ(port.log, std::vector<std::string>{"read"});
    EXPECT_TRUE(frameTimer.IsRunning());
    EXPECT_EQ(frameTimer.starts(), 1);
}

TEST_F(SerialLinkTest, BytesArrivingWhileTheHandlerReadsComeWithTheNextNotification)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    // Puts the last four bytes into the port just after the link has read the first five. They
    // wait there until the next notification, an empty one at 1 ms, makes the link read again.
    port.afterRead = [&] { port.Arrive(Bytes(answer.begin() + 5, answer.end())); };
    port.Deliver(Bytes(answer.begin(), answer.begin() + 5));
    clock.Advance(1);
    port.Deliver({});
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

TEST(RtuSilenceTest, IsThreeAndAHalfCharactersAndAFixedSpanAbove19200)
{
    // A character has a start bit, eight data bits and a stop bit, plus one bit with parity. At
    // 4800 that is 35 bits, 7291.67 microseconds; at 9600 with parity 38.5 bits, 4010.4, which
    // becomes 4011, so the result is rounded up and not to the nearest.
    EXPECT_EQ(RtuSilence({4800, Parity::None}), std::chrono::microseconds(7292));
    EXPECT_EQ(RtuSilence({9600, Parity::Odd}), std::chrono::microseconds(4011));
    EXPECT_EQ(RtuSilence({19200, Parity::None}), std::chrono::microseconds(1823));
    // By the formula this would be about 1003 microseconds, so the fixed span is the longer one
    // here. The rate 19200 itself still goes by the formula.
    EXPECT_EQ(RtuSilence({38400, Parity::Even}), std::chrono::microseconds(1750));
    EXPECT_EQ(RtuSilence({115200, Parity::None}), std::chrono::microseconds(1750));
}

TEST(LineTimeTest, CountsEveryBitOfEveryCharacterRoundedUp)
{
    EXPECT_EQ(LineTime({115200, Parity::None}, 47), std::chrono::microseconds(4080));  // 470 bits
    EXPECT_EQ(LineTime({9600, Parity::Odd}, 47), std::chrono::microseconds(53855));    // 517 bits
    // The second stop bit counts like a parity bit would: 11 bits at 4800 are 2291.67
    // microseconds, rounded up to 2292.
    EXPECT_EQ(LineTime({4800, Parity::None, 8, StopBits::Two}, 1), std::chrono::microseconds(2292));  // 11 bits
    EXPECT_EQ(LineTime({4800, Parity::None}, 0), std::chrono::microseconds(0));
}

}  // namespace
}  // namespace corvanta
