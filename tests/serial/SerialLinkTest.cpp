#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/Module1.h"
#include "serial/SerialLink.h"
#include "tests/support/Fakes.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeForm;
using testing::FakeSerialPort;
using testing::HexBytes;
using testing::ToHex;
using testing::VirtualClock;

constexpr const char* kPortError = "串口错误";
constexpr const char* kOpenCaption = "打开串口";
constexpr const char* kCloseCaption = "关闭串口";
constexpr const char* kPositionAnswer = "00 03 04 00 00 12 34 E7 84";
constexpr const char* kPresetAck = "00 10 00 13 00 02 B1 DC";

// The payload followed by its CRC, low byte first.
Bytes WithCrc(Bytes payload)
{
    payload.resize(payload.size() + 2);
    AppendCrc(payload);
    return payload;
}

// A function-3 configuration answer: 21 registers, 47 bytes.
Bytes ConfigAnswer()
{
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
    for (std::size_t i = 0; i + 2 < length; ++i) {
        payload.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    }
    return WithCrc(payload);
}

// Records the port operations in order, on top of the shared fake.
class LoggingPort : public FakeSerialPort {
public:
    bool SelectPort(std::int16_t number) override
    {
        log.push_back("select " + std::to_string(number));
        return FakeSerialPort::SelectPort(number);
    }
    bool IsAvailable() override
    {
        log.push_back("available");
        return FakeSerialPort::IsAvailable();
    }
    bool SetSettings(std::string_view value) override
    {
        log.push_back("settings " + std::string(value));
        return FakeSerialPort::SetSettings(value);
    }
    bool Open() override
    {
        log.push_back("open");
        return FakeSerialPort::Open();
    }
    bool Close() override
    {
        log.push_back("close");
        return FakeSerialPort::Close();
    }
    void DiscardInput() override
    {
        log.push_back("discard input");
        FakeSerialPort::DiscardInput();
    }
    void DiscardOutput() override
    {
        log.push_back("discard output");
        FakeSerialPort::DiscardOutput();
    }
    bool Write(std::span<const std::uint8_t> bytes) override
    {
        log.push_back("write " + ToHex(bytes));
        return FakeSerialPort::Write(bytes);
    }
    std::vector<std::uint8_t> ReadAll() override
    {
        log.push_back("read");
        std::vector<std::uint8_t> bytes = FakeSerialPort::ReadAll();
        if (afterRead) {
            std::exchange(afterRead, nullptr)();
        }
        return bytes;
    }

    std::vector<std::string> log;
    // Runs once, right after the next read: bytes arriving while the handler works.
    std::function<void()> afterRead;
};

struct Event {
    std::string what;     // "opened", "closed" or the accepted frame in hex
    std::int64_t atMs;
    bool portOpen;
    bool operator==(const Event&) const = default;
};

class RecordingListener : public LinkListener {
public:
    RecordingListener(Module1& module, SerialPort& port, VirtualClock& clock)
        : module_(module), port_(port), clock_(clock)
    {
    }
    void PortOpened() override { Record("opened"); }
    void PortClosed() override { Record("closed"); }
    void FrameAccepted() override
    {
        Record(ToHex(std::span(module_.ReceiveBuffer).first(static_cast<std::size_t>(module_.ReceiveCount))));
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

private:
    void Record(std::string what) { events.push_back({std::move(what), clock_.now(), port_.IsOpen()}); }
    Module1& module_;
    SerialPort& port_;
    VirtualClock& clock_;
};

// What the operator and the exchange control can see of the link.
struct Visible {
    std::string caption;
    bool comboEnabled;
    std::string comboText;
    std::vector<std::string> comboItems;
    bool portOpen;
    std::vector<std::string> listenerEvents;
    bool operator==(const Visible&) const = default;
};

class SerialLinkTest : public ::testing::Test {
protected:
    SerialLinkTest()
    {
        module.BuildRequestFrames();
        link.SetListener(&listener);
        port.SetHandlers([this] { link.OnReceived(); }, [this] { link.OnPortFailed(); });
        form.Timer1.SetHandler([this] { link.OnFrameEnd(); });
    }

    Visible Snapshot() const
    {
        return {form.Command1.Caption(), form.Combo1.IsEnabled(), form.Combo1.Text(),
                form.Combo1.items(),     port.IsOpen(),           listener.Whats()};
    }

    // Opens port 1 the way the operator does.
    void OpenPort()
    {
        port.existing.insert(1);
        form.Combo1.SetText("COM1");
        link.TogglePort();
        ASSERT_TRUE(port.IsOpen());
        listener.events.clear();
        port.log.clear();
    }

    std::vector<std::string> Accepted() const
    {
        std::vector<std::string> out;
        for (const Event& e : listener.events) {
            if (e.what != "opened" && e.what != "closed") {
                out.push_back(e.what);
            }
        }
        return out;
    }

    VirtualClock clock;
    FakeForm form{clock};
    Module1 module;
    LoggingPort port;
    SerialLink link{module, port, form.controls};
    RecordingListener listener{module, port, clock};
};

// --- Port probe ---

struct ProbeCase {
    const char* name;
    std::set<std::int16_t> existing;
    std::set<std::int16_t> held;
    std::set<std::int16_t> refused;
    std::vector<std::string> items;
    const char* text;
};

class ProbeTest : public SerialLinkTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ProbeTest, ListsThePortsThatOpen)
{
    const ProbeCase& c = GetParam();
    port.existing = c.existing;
    port.held = c.held;
    port.refused = c.refused;

    link.ProbePorts();

    EXPECT_EQ(form.Combo1.items(), c.items);
    EXPECT_EQ(form.Combo1.Text(), c.text);
    EXPECT_EQ(form.Combo1.ListIndex(), c.items.empty() ? -1 : 0);
    EXPECT_FALSE(port.IsOpen());
    // The probe only selects and asks: nothing opened, no settings, nothing sent or read.
    for (const std::string& op : port.log) {
        EXPECT_TRUE(op.starts_with("select ") || op == "available") << op;
    }
    EXPECT_TRUE(port.opened.empty());
    std::vector<std::string> selects;
    std::copy_if(port.log.begin(), port.log.end(), std::back_inserter(selects),
                 [](const std::string& op) { return op.starts_with("select "); });
    ASSERT_EQ(selects.size(), 20u);
    for (int n = 1; n <= 20; ++n) {
        EXPECT_EQ(selects[static_cast<std::size_t>(n - 1)], "select " + std::to_string(n));
    }
    EXPECT_TRUE(port.settings.empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(form.messageBox.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ports, ProbeTest,
    ::testing::Values(ProbeCase{"ThreeAndTwelve", {3, 12}, {}, {}, {"COM3", "COM12"}, "COM3"},
                      ProbeCase{"HeldPortLeftOut", {3, 5, 12}, {5}, {}, {"COM3", "COM12"}, "COM3"},
                      ProbeCase{"RefusedNumberLeftOut", {2, 4}, {}, {2}, {"COM4"}, "COM4"},
                      ProbeCase{"OnlyOneToTwenty", {0, 1, 20, 21}, {}, {}, {"COM1", "COM20"}, "COM1"},
                      ProbeCase{"AscendingNotAsText", {2, 10, 19}, {}, {}, {"COM2", "COM10", "COM19"}, "COM2"},
                      ProbeCase{"NoPort", {}, {}, {}, {}, ""},
                      ProbeCase{"AllHeld", {1, 2}, {1, 2}, {}, {}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, ProbeLeavesOutAPortItAlreadyHolds)
{
    port.existing = {1, 2};
    form.Combo1.SetText("COM1");
    link.TogglePort();
    ASSERT_TRUE(port.IsOpen());
    port.log.clear();

    link.ProbePorts();

    EXPECT_TRUE(form.Combo1.items().empty());
    EXPECT_EQ(std::count(port.log.begin(), port.log.end(), "open"), 0);
}

TEST_F(SerialLinkTest, NoPortThenAClickFailsAndChangesNothing)
{
    link.ProbePorts();
    const Visible before = Snapshot();

    link.TogglePort();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(port.opened.empty());
}

// --- Opening ---

struct OpenCase {
    const char* name;
    const char* text;
    std::optional<std::int16_t> opens;  // the port that opens, if any
};

class OpenTextTest : public SerialLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTextTest, TakesThePortNumberFromTheFourthCharacter)
{
    const OpenCase& c = GetParam();
    port.existing = {3, 5, 7, 12, 21, 32767};
    form.Combo1.SetText(c.text);
    const Visible before = Snapshot();

    link.TogglePort();

    if (c.opens) {
        EXPECT_EQ(port.log, (std::vector<std::string>{"select " + std::to_string(*c.opens),
                                                      "settings 115200,n,8,1", "open"}));
        EXPECT_TRUE(port.IsOpen());
        EXPECT_EQ(form.Command1.Caption(), kCloseCaption);
        EXPECT_FALSE(form.Combo1.IsEnabled());
        EXPECT_EQ(listener.Whats(), std::vector<std::string>{"opened"});
        EXPECT_TRUE(form.messageBox.shown.empty());
    } else {
        EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
        EXPECT_EQ(Snapshot(), before);
        // The text is rejected before the port is touched.
        EXPECT_TRUE(port.log.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OpenTextTest,
    ::testing::Values(OpenCase{"Com7", "COM7", 7}, OpenCase{"FirstThreeNotExamined", "ABC7", 7},
                      OpenCase{"AboveTheProbe", "COM21", 21}, OpenCase{"Largest", "COM32767", 32767},
                      OpenCase{"Blanks", "COM 12 ", 12}, OpenCase{"Sign", "COM+5", 5},
                      OpenCase{"Fraction", "COM4.6", 5},
                      // Characters, not bytes: each of these is one character of three UTF-8 bytes.
                      OpenCase{"ChinesePrefix", "串口号3", 3}, OpenCase{"ThreeCharacters", "COM", std::nullopt},
                      OpenCase{"TwoCharacters", "CO", std::nullopt}, OpenCase{"Empty", "", std::nullopt},
                      OpenCase{"ThreeChineseCharacters", "串口号", std::nullopt},
                      OpenCase{"NotANumber", "COMX", std::nullopt},
                      OpenCase{"BeyondSixteenBits", "COM99999", std::nullopt},
                      OpenCase{"JustBeyond", "COM32768", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, RefusedNumberFailsBeforeTheSettings)
{
    port.refused = {9};
    form.Combo1.SetText("COM9");
    const Visible before = Snapshot();

    link.TogglePort();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(port.log, std::vector<std::string>{"select 9"});
    EXPECT_EQ(Snapshot(), before);
}

struct UnopenableCase {
    const char* name;
    std::set<std::int16_t> existing;
    std::set<std::int16_t> held;
};

class UnopenablePortTest : public SerialLinkTest, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePortTest, FailsWithThePortClosed)
{
    port.existing = GetParam().existing;
    port.held = GetParam().held;
    form.Combo1.SetText("COM4");

    link.TogglePort();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(port.log, (std::vector<std::string>{"select 4", "settings 115200,n,8,1", "open"}));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.selected, 4);
    EXPECT_EQ(form.Command1.Caption(), kOpenCaption);
    EXPECT_TRUE(form.Combo1.IsEnabled());
    EXPECT_TRUE(listener.events.empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, UnopenablePortTest,
                         ::testing::Values(UnopenableCase{"Absent", {3}, {}}, UnopenableCase{"Held", {4}, {4}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, SettingsAreAppliedBeforeEveryOpening)
{
    port.existing = {2};
    form.Combo1.SetText("COM2");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        port.log.clear();
        port.settings.clear();
        link.TogglePort();
        EXPECT_EQ(port.log, (std::vector<std::string>{"select 2", "settings 115200,n,8,1", "open"}));
        ASSERT_TRUE(port.IsOpen());
        link.TogglePort();
        ASSERT_FALSE(port.IsOpen());
    }
}

// --- Closing ---

TEST_F(SerialLinkTest, ClosingReleasesThePortAndUnlocksTheList)
{
    OpenPort();
    form.Combo1.SetText("COM7");  // a closing never reads the text

    link.TogglePort();

    EXPECT_EQ(port.log, std::vector<std::string>{"close"});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(form.Command1.Caption(), kOpenCaption);
    EXPECT_TRUE(form.Combo1.IsEnabled());
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"closed"});
    EXPECT_TRUE(form.messageBox.shown.empty());
}

TEST_F(SerialLinkTest, FailingCloseChangesNothing)
{
    OpenPort();
    port.failClose = true;
    const Visible before = Snapshot();

    link.TogglePort();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(form.Command1.Caption(), kCloseCaption);
    EXPECT_FALSE(form.Combo1.IsEnabled());
}

// --- Sending ---

TEST_F(SerialLinkTest, SendFrameDropsBothBuffersThenWritesTheWholeFrame)
{
    OpenPort();

    EXPECT_TRUE(link.SendFrame(module.ReadConfigRequest));

    EXPECT_EQ(port.log,
              (std::vector<std::string>{"discard input", "discard output", "write 00 03 00 00 00 15 85 D4"}));
}

TEST_F(SerialLinkTest, SendFrameKeepsTheBytesAlreadyCollected)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    port.Deliver(Bytes(answer.begin(), answer.begin() + 3));
    clock.Advance(10);

    ASSERT_TRUE(link.SendFrame(module.ReadPositionRequest));
    EXPECT_EQ(module.ReceiveCount, 3);

    port.Deliver(Bytes(answer.begin() + 3, answer.end()));
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

TEST_F(SerialLinkTest, WriteFailureClosesThePortOnce)
{
    OpenPort();
    port.failWrite = true;

    EXPECT_FALSE(link.SendFrame(module.ReadPositionRequest));

    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(form.Command1.Caption(), kOpenCaption);
    EXPECT_TRUE(form.Combo1.IsEnabled());
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"closed"});
    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
}

// --- Port failure ---

TEST_F(SerialLinkTest, PortFailureClosesOnceWithOneBox)
{
    OpenPort();

    port.Break();
    link.OnPortFailed();

    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(form.Command1.Caption(), kOpenCaption);
    EXPECT_TRUE(form.Combo1.IsEnabled());
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"closed"});
    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
}

TEST_F(SerialLinkTest, PortFailureWithTheBoxOpenShowsNoSecondBox)
{
    OpenPort();
    // The device is gone and the platform cannot release the port either, so
    // it keeps reporting open while the modal box lets more failures in.
    port.failClose = true;
    form.messageBox.whileOpen = [this] {
        link.OnPortFailed();
        link.OnPortFailed();
    };

    link.OnPortFailed();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(listener.Whats(), std::vector<std::string>{"closed"});
    EXPECT_EQ(form.Command1.Caption(), kOpenCaption);
    EXPECT_TRUE(form.Combo1.IsEnabled());
}

TEST_F(SerialLinkTest, PortFailureWhileClosedDoesNothing)
{
    link.OnPortFailed();

    EXPECT_TRUE(form.messageBox.shown.empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(port.log.empty());
}

// --- Frames ---

struct AcceptedCase {
    const char* name;
    Bytes frame;
};

class AcceptedFrameTest : public SerialLinkTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedFrameTest, IsHandedOverOnce)
{
    OpenPort();
    port.Deliver(GetParam().frame);
    clock.Advance(100);

    EXPECT_EQ(Accepted(), std::vector<std::string>{ToHex(GetParam().frame)});
    EXPECT_EQ(module.ReceiveCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, AcceptedFrameTest,
                         ::testing::Values(AcceptedCase{"Position", HexBytes(kPositionAnswer)},
                                           AcceptedCase{"PresetAck", HexBytes(kPresetAck)},
                                           AcceptedCase{"Configuration", ConfigAnswer()},
                                           AcceptedCase{"FiveBytes", WithCrc(HexBytes("00 83 02"))},
                                           AcceptedCase{"FillsTheBuffer", ValidFrameOfLength(81)}),
                         [](const auto& info) { return info.param.name; });

struct DroppedCase {
    const char* name;
    Bytes frame;
};

class DroppedFrameTest : public SerialLinkTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(DroppedFrameTest, IsDroppedSilently)
{
    OpenPort();
    port.Deliver(GetParam().frame);
    clock.Advance(100);

    EXPECT_TRUE(Accepted().empty());
    EXPECT_EQ(module.ReceiveCount, 0);
    EXPECT_FALSE(form.Timer1.IsRunning());
    EXPECT_TRUE(form.messageBox.shown.empty());
}

// The short ones would pass the CRC check over their leading bytes, so only
// the length rule drops them.
INSTANTIATE_TEST_SUITE_P(Frames, DroppedFrameTest,
                         ::testing::Values(DroppedCase{"OneByte", HexBytes("00")},
                                           DroppedCase{"TwoBytes", WithCrc({})},
                                           DroppedCase{"ThreeBytes", WithCrc(HexBytes("00"))},
                                           DroppedCase{"FourBytes", WithCrc(HexBytes("00 03"))},
                                           DroppedCase{"CrcSwapped", HexBytes("00 03 00 15 00 02 1E D4")},
                                           DroppedCase{"TwoAnswers", HexBytes(std::string(kPositionAnswer) + " " +
                                                                              kPresetAck)}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SerialLinkTest, PositionAnswerWithAnyByteChangedIsDropped)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    for (std::size_t i = 0; i < answer.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(::testing::Message() << "byte " << i << " xor " << int(flip));
            Bytes changed = answer;
            changed[i] ^= flip;
            port.Deliver(changed);
            clock.Advance(50);
            EXPECT_TRUE(Accepted().empty());
            EXPECT_EQ(module.ReceiveCount, 0);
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
    EXPECT_EQ(module.ReceiveCount, 9);

    clock.Advance(49);
    EXPECT_TRUE(listener.events.empty());
    clock.Advance(1);
    ASSERT_EQ(listener.events.size(), 1u);
    EXPECT_EQ(listener.events[0], (Event{kPositionAnswer, 54, true}));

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
        clock.Advance(gap);
        port.Deliver(Bytes(answer.begin() + 4, answer.end()));
        clock.Advance(50);
        EXPECT_EQ(Accepted(), gap < 50 ? std::vector<std::string>{kPositionAnswer} : std::vector<std::string>{});
        EXPECT_EQ(module.ReceiveCount, 0);
        link.TogglePort();
    }
}

TEST_F(SerialLinkTest, AnEmptyNotificationStillRestartsTheGap)
{
    OpenPort();
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(40);
    port.Deliver({});
    clock.Advance(49);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(module.ReceiveCount, 9);
    clock.Advance(1);
    EXPECT_EQ(listener.events, (std::vector<Event>{{kPositionAnswer, 90, true}}));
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
    for (std::size_t i = 9; i <= 46; ++i) {
        EXPECT_EQ(module.ReceiveBuffer[i], config[i]) << "index " << i;
    }
}

TEST_F(SerialLinkTest, ClosingWhileCollectingStillHandsTheFrameOver)
{
    OpenPort();
    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(10);
    link.TogglePort();
    EXPECT_TRUE(form.Timer1.IsRunning());
    EXPECT_EQ(module.ReceiveCount, 9);

    clock.Advance(40);

    EXPECT_EQ(listener.events, (std::vector<Event>{{"closed", 10, false}, {kPositionAnswer, 50, false}}));
}

TEST_F(SerialLinkTest, OverlongBurstIsDroppedWholeAndTheNextFrameWorks)
{
    static_assert(std::tuple_size_v<decltype(module.ReceiveBuffer)> == 81);
    OpenPort();
    // The first 81 bytes alone would pass the CRC rule.
    Bytes burst = ValidFrameOfLength(81);
    for (int i = 0; i < 119; ++i) {
        burst.push_back(static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(burst.size(), 200u);

    port.Deliver(Bytes(burst.begin(), burst.begin() + 120));
    EXPECT_EQ(module.ReceiveCount, 81);
    port.Deliver(Bytes(burst.begin() + 120, burst.end()));
    EXPECT_EQ(module.ReceiveCount, 81);
    EXPECT_TRUE(std::equal(burst.begin(), burst.begin() + 81, module.ReceiveBuffer.begin()));
    clock.Advance(50);

    EXPECT_TRUE(Accepted().empty());
    EXPECT_EQ(module.ReceiveCount, 0);

    port.Deliver(HexBytes(kPositionAnswer));
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

TEST_F(SerialLinkTest, ReceiveHandlerReadsWhatWaitsAndRestartsTheGap)
{
    OpenPort();
    port.Deliver(HexBytes("01 02"));
    EXPECT_EQ(port.log, std::vector<std::string>{"read"});
    EXPECT_TRUE(form.Timer1.IsRunning());
    EXPECT_EQ(form.Timer1.starts(), 1);
}

TEST_F(SerialLinkTest, BytesArrivingWhileTheHandlerReadsComeWithTheNextNotification)
{
    OpenPort();
    const Bytes answer = HexBytes(kPositionAnswer);
    port.afterRead = [&] { port.Arrive(Bytes(answer.begin() + 5, answer.end())); };
    port.Deliver(Bytes(answer.begin(), answer.begin() + 5));
    clock.Advance(1);
    port.Deliver({});
    clock.Advance(50);
    EXPECT_EQ(Accepted(), std::vector<std::string>{kPositionAnswer});
}

}  // namespace
}  // namespace corvanta
