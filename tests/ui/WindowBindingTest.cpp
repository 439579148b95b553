/*
 * The tests click fake controls, advance the virtual clock and then compare the frames written,
 * the state, the captions and the message boxes with what an operator or a device would see. A
 * click schedules a request, the next 200 ms tick sends it, and the scripted answer returns
 * through the fake port to the form. Because no time passes unless a test advances it, the sums of
 * milliseconds are exact and decide which tick falls inside a step. The first group follows
 * loading, polling, saving and timeouts. The second follows opening and closing, mostly by
 * comparing snapshots taken before and after a click.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/EncoderTool.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::kConfigAnswer;
using testing::kPositionAnswer;
using testing::kPresetExample;
using testing::kReadConfig;
using testing::kReadPosition;
using testing::kSaveAck;
using testing::kSaveExample;
using testing::ToHex;
using testing::WithCrc;

// The tool on fake controls and a fake port, on virtual time. A scripted
// device answers each kind of request after a delay, or stays silent.
class ExchangeTest : public ::testing::Test {
protected:
    // COM1 has to exist before Load, because Open() clicks Command1 without choosing a port and
    // relies on the list already showing one.
    void SetUp() override
    {
        port.existing = {1};
        // Answers are looked up by the whole request frame, so a request without an entry is met
        // with silence. Timeouts are tested this way, by leaving the map empty.
        port.onWrite = [this](const Bytes& request) {
            const auto answer = answers.find(request);
            if (answer != answers.end()) {
                // The answer is copied when the request is written, so changing or clearing the
                // map later does not alter one already on its way.
                const Bytes bytes = answer->second;
                clock.After(answerDelayMs, [this, bytes] { port.Deliver(bytes); });
            }
        };
        tool = std::make_unique<EncoderTool>(port, form.controls, port.Mapper());
        tool->Load();
    }

    ExchangeState State() const { return tool->exchange().state(); }
    // The three action buttons must agree. A mismatch is recorded as a failure here, and Command2
    // then speaks for all of them.
    bool ActionButtonsEnabled() const
    {
        EXPECT_EQ(form.Command2.IsEnabled(), form.Command3.IsEnabled());
        EXPECT_EQ(form.Command2.IsEnabled(), form.Command4.IsEnabled());
        return form.Command2.IsEnabled();
    }
    // Command1 toggles the port, so this must be called while the port is closed. A failed ASSERT
    // leaves just this helper; the calling test runs on.
    void Open()
    {
        form.Command1.Click();
        ASSERT_TRUE(port.IsOpen());
    }
    void AnswerConfiguration() { answers[kReadConfig] = kConfigAnswer; }
    // Open and let the configuration arrive within the first tick interval.
    void OpenLoaded()
    {
        AnswerConfiguration();
        Open();
        // The tick at 200 ms sends the read, the answer comes at 205 and is handled by 255.
        // Stopping at 300 leaves the next tick 100 ms away, at 400, and later tests count their
        // ticks from there.
        clock.Advance(300);
        ASSERT_EQ(State(), ExchangeState::StatePolling);
    }
    // Copies the frames from index from onwards; from must not exceed the number written. Tests
    // take port.written.size() first and pass it here to ignore earlier traffic.
    std::vector<Bytes> WrittenSince(std::size_t from) const
    {
        return {port.written.begin() + static_cast<std::ptrdiff_t>(from), port.written.end()};
    }

    // The order matters: the form is built on the clock, and the tool, declared last, is destroyed
    // first, while the port and controls it was given still exist.
    testing::VirtualClock clock;
    testing::FakeForm form{clock};
    testing::FakeSerialPort port;
    std::map<Bytes, Bytes> answers;
    std::int64_t answerDelayMs = 5;
    std::unique_ptr<EncoderTool> tool;
};

TEST_F(ExchangeTest, AfterLoadNothingIsScheduled)
{
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_FALSE(ActionButtonsEnabled());
    EXPECT_TRUE(form.Command1.IsEnabled());
    EXPECT_EQ(form.Label18.Caption(), "");
    clock.Advance(10000);
    EXPECT_TRUE(port.written.empty());
    EXPECT_FALSE(form.Timer2.IsRunning());
    EXPECT_FALSE(form.Timer3.IsRunning());
}

TEST_F(ExchangeTest, OpeningStartsLoading)
{
    Open();
    EXPECT_EQ(State(), ExchangeState::StateLoading);
    EXPECT_EQ(form.Label18.Caption(), "正在加载配置参数");
    EXPECT_TRUE(form.Timer2.IsRunning());
    EXPECT_TRUE(form.Timer3.IsRunning());
    EXPECT_FALSE(ActionButtonsEnabled());
    EXPECT_TRUE(port.written.empty()) << "nothing goes out before the first tick";
}

TEST_F(ExchangeTest, SilentDeviceTimesOutOnceAndClosesThePort)
{
    Open();
    // Ticks at 200, 400, ... 4800 make 24 requests. The last millisecond brings both the 25th tick
    // and the 5 s expiry, and the request still goes out before the port closes.
    clock.Advance(4999);
    EXPECT_EQ(port.written.size(), 24u);
    EXPECT_TRUE(form.messageBox.shown.empty());
    clock.Advance(1);
    for (const Bytes& frame : port.written) {
        EXPECT_EQ(frame, kReadConfig);
    }
    EXPECT_EQ(port.written.size(), 25u);
    ASSERT_EQ(form.messageBox.shown, std::vector<std::string>{"配置参数加载失败，请检查设备后重试"});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_EQ(form.Label18.Caption(), "串口关闭");
    EXPECT_EQ(form.Command1.Caption(), "打开串口");
    EXPECT_FALSE(ActionButtonsEnabled());

    // Four more timeout periods pass without a frame or a box, which shows that both timers
    // stopped with the port.
    clock.Advance(20000);
    EXPECT_EQ(port.written.size(), 25u);
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
}

TEST_F(ExchangeTest, PromptConfigurationEndsLoadingAndPollingFollows)
{
    AnswerConfiguration();
    Open();
    // One tick, the 5 ms answer delay, and 50 ms until the received bytes are handled.
    clock.Advance(200 + 5 + 50);
    EXPECT_EQ(form.Label18.Caption(), "配置参数读取成功");
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    EXPECT_TRUE(ActionButtonsEnabled());
    EXPECT_FALSE(form.Timer3.IsRunning());
    EXPECT_EQ(form.Text9.Text(), "100000");

    answers[kReadPosition] = kPositionAnswer;
    // 255 + 145 = 400 ms, exactly the second tick, which now asks for the position instead of the
    // configuration.
    clock.Advance(145);
    ASSERT_EQ(port.written.size(), 2u);
    EXPECT_EQ(port.written[1], kReadPosition);
    clock.Advance(60);
    EXPECT_EQ(form.Text10.Text(), "123456");
    EXPECT_EQ(form.Label18.Caption(), "配置参数读取成功") << "polling never touches the status line";

    // Twice the timeout passes while polling, so an expiry left over from loading would show its
    // box here.
    clock.Advance(10000);
    EXPECT_TRUE(form.messageBox.shown.empty());
    EXPECT_EQ(State(), ExchangeState::StatePolling);
}

TEST_F(ExchangeTest, LastClickBeforeTheTickWins)
{
    OpenLoaded();
    const std::size_t before = port.written.size();
    form.Command3.Click();
    EXPECT_EQ(State(), ExchangeState::StateSavePending);
    form.Command4.Click();
    EXPECT_EQ(State(), ExchangeState::StatePresetPending);
    // From 300 to 500 ms there is one tick, at 400. A single pending state holds the request, so
    // the second click replaces the first instead of queueing behind it.
    clock.Advance(200);
    const auto sent = WrittenSince(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0]), kPresetExample);
    EXPECT_EQ(form.Label18.Caption(), "置位中");
    // The state returns to polling once the frame is sent; it does not wait for an answer, and
    // none is scripted for this frame.
    EXPECT_EQ(State(), ExchangeState::StatePolling);
}

TEST_F(ExchangeTest, ReadClickedTwiceSendsOneRead)
{
    OpenLoaded();
    answers.clear();  // a device that stops answering
    const std::size_t before = port.written.size();
    form.Command2.Click();
    form.Command2.Click();
    // Ticks at 400, 600, 800, 1000 and 1200 ms give five frames: one configuration read for both
    // clicks, then four polls. Silence after loading raises no timeout box.
    clock.Advance(1000);
    const auto sent = WrittenSince(before);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], kReadConfig);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i], kReadPosition);
    }
    EXPECT_EQ(form.Label18.Caption(), "读取参数中");
    EXPECT_TRUE(form.messageBox.shown.empty());
}

TEST_F(ExchangeTest, ConfigurationWhilePollingKeepsStateAndButtons)
{
    OpenLoaded();
    // An edit that the answer must overwrite, proving that the fields were filled again and did
    // not merely keep their first values.
    form.Text1.SetText("77");
    form.Command2.Click();
    clock.Advance(200 + 5 + 50);
    EXPECT_EQ(form.Text1.Text(), "1");
    EXPECT_EQ(form.Label18.Caption(), "配置参数读取成功");
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    EXPECT_TRUE(ActionButtonsEnabled());
}

TEST_F(ExchangeTest, ClosingDropsAPendingSave)
{
    OpenLoaded();
    form.Command3.Click();
    form.Command1.Click();
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    const std::size_t before = port.written.size();
    clock.Advance(1000);
    EXPECT_EQ(port.written.size(), before);

    // With the device silent, the reopened port stays in loading for all five ticks, so a save
    // surviving the close would show up among the configuration reads.
    answers.clear();
    Open();
    EXPECT_EQ(State(), ExchangeState::StateLoading);
    clock.Advance(1000);
    for (const Bytes& frame : WrittenSince(before)) {
        EXPECT_EQ(frame, kReadConfig);
    }
}

TEST_F(ExchangeTest, PositionAnswersDuringLoading)
{
    Open();
    port.Deliver(kPositionAnswer);
    clock.Advance(100);
    EXPECT_EQ(form.Text10.Text(), "123456");
    EXPECT_EQ(State(), ExchangeState::StateLoading) << "an unrequested position does not end loading";
    EXPECT_TRUE(form.Timer3.IsRunning());

    // A position that cannot be shown leaves the last good one in place, yet it ends loading,
    // unlike the valid position above.
    port.Deliver(WithCrc("00 03 04 80 00 00 00"));
    clock.Advance(100);
    EXPECT_EQ(form.Text10.Text(), "123456");
    EXPECT_EQ(form.Label18.Caption(), "数据超范围溢出");
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    EXPECT_TRUE(ActionButtonsEnabled());
    EXPECT_FALSE(form.Timer3.IsRunning());
    clock.Advance(10000);
    EXPECT_TRUE(form.messageBox.shown.empty());
}

TEST_F(ExchangeTest, UndecodableConfigurationStillEndsLoading)
{
    Bytes bad = kConfigAnswer;
    // Three header bytes, then two per register: register 8 has its high byte at 3 + 2 * 8 = 19
    // and its low byte at 20.
    bad[20] = 2;  // register 8 low byte: outside the DAC list
    // The old CRC is cut off and a new one computed, so the frame arrives intact and is rejected
    // for its value, not for its checksum.
    answers[kReadConfig] = WithCrc(Bytes(bad.begin(), bad.end() - 2));
    Open();
    clock.Advance(300);
    EXPECT_EQ(form.Label18.Caption(), "数据超范围溢出");
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    EXPECT_TRUE(ActionButtonsEnabled());
    EXPECT_FALSE(form.Timer3.IsRunning());
}

TEST_F(ExchangeTest, ReopeningRestartsTheTimeout)
{
    Open();
    clock.Advance(3000);
    form.Command1.Click();
    Open();
    // If the first opening's timeout were still running, it would expire 2000 ms into this wait.
    clock.Advance(4999);
    EXPECT_TRUE(form.messageBox.shown.empty());
    EXPECT_EQ(State(), ExchangeState::StateLoading);
    clock.Advance(1);
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
    EXPECT_EQ(State(), ExchangeState::StateClosed);
}

TEST_F(ExchangeTest, ConfigurationArrivingWhileTheTimeoutBoxIsOpen)
{
    // The hook runs while the modal box is up, so the clock advances inside the expiry handler, as
    // a nested message loop would let it.
    form.messageBox.whileOpen = [this] {
        // The operator reads the box for 12 s; ticks, answers and further
        // expiries keep coming meanwhile.
        AnswerConfiguration();
        clock.Advance(12000);
        EXPECT_EQ(State(), ExchangeState::StatePolling);
        EXPECT_EQ(form.Label18.Caption(), "配置参数读取成功");
    };
    Open();
    clock.Advance(5000);
    // The expiry has already settled on closing, so a configuration that loads during the box does
    // not save the port.
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
    EXPECT_FALSE(port.IsOpen()) << "after OK the port is closed all the same";
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_EQ(form.Label18.Caption(), "串口关闭");
}

TEST_F(ExchangeTest, TimeoutDoesNotComeAgainWhileItsBoxIsOpen)
{
    std::size_t sentWhileOpen = 0;
    form.messageBox.whileOpen = [this, &sentWhileOpen] {
        const std::size_t before = port.written.size();
        // 12000 / 200 = 60 ticks. Two more 5 s periods also end in this time, and neither may
        // stack a second box on the first.
        clock.Advance(12000);
        sentWhileOpen = port.written.size() - before;
    };
    Open();
    clock.Advance(5000);
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
    EXPECT_EQ(sentWhileOpen, 60u) << "the tick keeps asking for the configuration";
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    clock.Advance(20000);
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
}

TEST_F(ExchangeTest, FailedCloseAfterTimeoutKeepsLoadingAndTimesOutAgain)
{
    Open();
    // The close that follows the timeout box fails, which adds a second box. The port is still
    // open, so loading and both timers must go on.
    port.failClose = true;
    clock.Advance(5000);
    EXPECT_EQ(form.messageBox.shown,
              (std::vector<std::string>{"配置参数加载失败，请检查设备后重试", "串口错误"}));
    EXPECT_EQ(State(), ExchangeState::StateLoading);
    EXPECT_TRUE(form.Timer2.IsRunning());
    EXPECT_TRUE(form.Timer3.IsRunning());
    port.failClose = false;
    // A full new period leads to the third box, and this time the close succeeds.
    clock.Advance(5000);
    EXPECT_EQ(form.messageBox.shown.size(), 3u);
    EXPECT_EQ(State(), ExchangeState::StateClosed);
}

TEST_F(ExchangeTest, PortFailingWhileTheTimeoutBoxIsOpenIsNotReopened)
{
    form.messageBox.whileOpen = [this] {
        // Break() raises a box of its own, which runs this hook again; the size check lets the
        // port break during the first box alone.
        if (form.messageBox.shown.size() == 1) {
            port.Break();
        }
    };
    Open();
    const std::size_t openings = port.opened.size();
    clock.Advance(5000);
    EXPECT_EQ(form.messageBox.shown,
              (std::vector<std::string>{"配置参数加载失败，请检查设备后重试", "串口错误"}));
    EXPECT_FALSE(port.IsOpen());
    // Closing after the box must not act like a click on Command1, which would open the port that
    // has just failed.
    EXPECT_EQ(port.opened.size(), openings);
    EXPECT_EQ(State(), ExchangeState::StateClosed);
}

TEST_F(ExchangeTest, SendFailureClosesThePortAndDropsThePendingRequest)
{
    OpenLoaded();
    form.Command3.Click();
    port.failWrite = true;
    // The pending save is written at the tick at 400 ms. The failed write closes the port, so
    // there is neither a retry nor a second box in the following second.
    clock.Advance(200);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_EQ(form.Label18.Caption(), "串口关闭");
    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{"串口错误"});
    EXPECT_FALSE(ActionButtonsEnabled());
    EXPECT_FALSE(form.Timer2.IsRunning());
    clock.Advance(1000);
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
}

TEST_F(ExchangeTest, RejectedSaveSchedulesNothing)
{
    OpenLoaded();
    form.Text4.SetText("abc");
    form.Command3.Click();
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    EXPECT_NE(form.Label18.Caption(), "配置参数读取成功");
    const std::size_t before = port.written.size();
    // The tick at 400 ms sends an ordinary poll, because the refused text left no save pending.
    clock.Advance(200);
    EXPECT_EQ(WrittenSince(before), std::vector<Bytes>{kReadPosition});
}

TEST_F(ExchangeTest, WholeSessionOnTheWire)
{
    // The preset frame gets no scripted answer; the session closes soon after sending it.
    answers[kReadPosition] = kPositionAnswer;
    answers[HexBytes(kSaveExample)] = kSaveAck;
    AnswerConfiguration();
    Open();
    // Ticks at 200 and 400 ms. Each later step is placed to cover one tick: 600 reads, 800 polls,
    // 1000 saves and 1200 sends the preset.
    clock.Advance(450);  // load, then one poll
    form.Command2.Click();
    clock.Advance(200);
    clock.Advance(200);  // one poll
    form.Command3.Click();
    clock.Advance(200);
    // The clock is at 1050 ms. The acknowledgement came at 1005 but is handled about 50 ms after
    // arrival, so the status still shows the save in progress.
    EXPECT_EQ(form.Label18.Caption(), "保存配置中");
    clock.Advance(100);
    EXPECT_EQ(form.Label18.Caption(), "保存配置参数成功");
    form.Text9.SetText("100000");
    form.Command4.Click();
    clock.Advance(100);
    form.Command1.Click();
    clock.Advance(1000);

    std::vector<std::string> wire;
    for (const Bytes& frame : port.written) {
        wire.push_back(ToHex(frame));
    }
    // The first frame reads 0x15 = 21 registers from address 0, and the second reads the 2
    // registers that follow, from address 21.
    const std::vector<std::string> expected{
        "00 03 00 00 00 15 85 D4",
        "00 03 00 15 00 02 D4 1E",
        "00 03 00 00 00 15 85 D4",
        "00 03 00 15 00 02 D4 1E",
        kSaveExample,
        kPresetExample,
    };
    EXPECT_EQ(wire, expected);
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_EQ(port.settings, LineSettings{});
}

// ---- The port as the operator sees it: the list, Command1 and "串口错误" ----

constexpr const char* kPortError = "串口错误";

// What the operator can see of the port.
struct PortView {
    std::string caption;
    bool listEnabled;
    std::string listText;
    std::string status;
    bool portOpen;
    // Comparing every field lets a test state that a failed click changed nothing, and gives
    // EXPECT_EQ its equality.
    bool operator==(const PortView&) const = default;
};

// Adds the operator's view to the exchange fixture. The log is cleared after the base setup so
// that it holds just what the test itself causes.
class PortTest : public ExchangeTest {
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        port.log.clear();
    }
    PortView View() const
    {
        return {form.Command1.Caption(), form.Combo1.IsEnabled(), form.Combo1.Text(), form.Label18.Caption(),
                port.IsOpen()};
    }
};

TEST_F(PortTest, ProbeListsThePortsThatCouldOpenAndShowsTheFirst)
{
    port.existing = {3, 12};
    port.held = {5};
    tool->ProbePorts();
    EXPECT_EQ(form.Combo1.items(), (std::vector<std::string>{"COM3", "COM12"}));
    EXPECT_EQ(form.Combo1.Text(), "COM3");
    EXPECT_EQ(form.Combo1.ListIndex(), 0);

    // Probing again replaces the old list. With no port left, the text is emptied and the index
    // becomes -1, without a message box.
    port.existing.clear();
    tool->ProbePorts();
    EXPECT_TRUE(form.Combo1.items().empty());
    EXPECT_EQ(form.Combo1.Text(), "");
    EXPECT_EQ(form.Combo1.ListIndex(), -1);
    EXPECT_TRUE(form.messageBox.shown.empty());
}

TEST_F(PortTest, NoPortThenAClickFailsAndChangesNothing)
{
    port.existing.clear();
    tool->ProbePorts();
    const PortView before = View();

    form.Command1.Click();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(View(), before);
}

struct OpenTextCase {
    const char* name;
    const char* text;
    std::optional<std::int16_t> opens;  // the port that opens, if any
};

// The second base supplies GetParam(), while PortTest supplies the fixture, so each case starts
// with a freshly loaded tool.
class OpenTextTest : public PortTest, public ::testing::WithParamInterface<OpenTextCase> {};

TEST_P(OpenTextTest, TakesThePortNumberFromTheFourthCharacter)
{
    const OpenTextCase& c = GetParam();
    // COM4 is left out on purpose: "COM4.6" has to round to 5, and cutting it to 4 would find no
    // port.
    port.existing = {3, 5, 7, 12, 21, 32767};
    form.Combo1.SetText(c.text);
    const PortView before = View();

    form.Command1.Click();

    if (c.opens) {
        EXPECT_EQ(port.log, std::vector<std::string>{"open COM" + std::to_string(*c.opens) + " 115200 8N1"});
        EXPECT_EQ(View(), (PortView{"关闭串口", false, c.text, "正在加载配置参数", true}));
        EXPECT_TRUE(form.messageBox.shown.empty());
    } else {
        EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
        EXPECT_EQ(View(), before);
        // The text is rejected before the port is touched.
        EXPECT_TRUE(port.log.empty());
    }
}

// The number must fit a signed 16-bit integer, so 32767 opens and 32768 is refused. Prefixes count
// as characters: a byte count would land inside the first three-byte character of "串口号3" instead
// of on the 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, OpenTextTest,
    ::testing::Values(OpenTextCase{"Com7", "COM7", 7}, OpenTextCase{"FirstThreeNotExamined", "ABC7", 7},
                      OpenTextCase{"AboveTheProbe", "COM21", 21}, OpenTextCase{"Largest", "COM32767", 32767},
                      OpenTextCase{"Blanks", "COM 12 ", 12}, OpenTextCase{"Sign", "COM+5", 5},
                      OpenTextCase{"Fraction", "COM4.6", 5},
                      // Characters, not bytes: each of these is one character of three UTF-8 bytes.
                      OpenTextCase{"ChinesePrefix", "串口号3", 3},
                      OpenTextCase{"ThreeCharacters", "COM", std::nullopt},
                      OpenTextCase{"TwoCharacters", "CO", std::nullopt}, OpenTextCase{"Empty", "", std::nullopt},
                      OpenTextCase{"ThreeChineseCharacters", "串口号", std::nullopt},
                      OpenTextCase{"NotANumber", "COMX", std::nullopt},
                      OpenTextCase{"BeyondSixteenBits", "COM99999", std::nullopt},
                      OpenTextCase{"JustBeyond", "COM32768", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// The three sets describe how the fake port reacts to each number, giving three separate causes
// that must look the same to the operator.
struct UnopenableCase {
    const char* name;
    std::set<std::int16_t> existing;
    std::set<std::int16_t> held;
    std::set<std::int16_t> refused;
};

class UnopenablePortTest : public PortTest, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePortTest, ShowsThePortErrorAndChangesNothing)
{
    port.existing = GetParam().existing;
    port.held = GetParam().held;
    port.refused = GetParam().refused;
    form.Combo1.SetText("COM4");
    const PortView before = View();

    form.Command1.Click();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(View(), before);
    // A failed opening must not start the exchange, or ticks would write to a closed port and a
    // loading timeout would follow.
    EXPECT_FALSE(form.Timer2.IsRunning());
    EXPECT_FALSE(form.Timer3.IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Ports, UnopenablePortTest,
                         ::testing::Values(UnopenableCase{"Absent", {3}, {}, {}},
                                           UnopenableCase{"Held", {4}, {4}, {}},
                                           UnopenableCase{"NoDeviceForTheNumber", {4}, {}, {4}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PortTest, ClosingShowsTheClosedPortAndUnlocksTheList)
{
    Open();
    form.Combo1.SetText("COM7");  // a closing never reads the text
    port.log.clear();

    form.Command1.Click();

    EXPECT_EQ(port.log, std::vector<std::string>{"close"});
    // The text typed while the port was open stays in the list, which is enabled again.
    EXPECT_EQ(View(), (PortView{"打开串口", true, "COM7", "串口关闭", false}));
    EXPECT_TRUE(form.messageBox.shown.empty());
}

TEST_F(PortTest, FailingCloseShowsThePortErrorAndChangesNothing)
{
    Open();
    port.failClose = true;
    const PortView before = View();

    form.Command1.Click();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    EXPECT_EQ(View(), before);
    // The tick keeps running because the port is still open and the exchange goes on.
    EXPECT_TRUE(form.Timer2.IsRunning());
}

TEST_F(PortTest, PortFailureShowsOneBoxOnceThePortCountsAsClosed)
{
    OpenLoaded();
    // The platform cannot release the port either, so it keeps reporting
    // open while the modal box lets more failure notices in.
    port.failClose = true;
    std::vector<PortView> whileOpen;
    form.messageBox.whileOpen = [&] {
        // The snapshot is taken while the box is up, so it shows whether the form was already
        // switched to closed before the box appeared.
        whileOpen.push_back(View());
        port.Break();
        clock.Advance(400);
    };

    port.Break();

    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{kPortError});
    // One snapshot means one box, despite the second Break() and two tick periods inside it. The
    // last field is true because the failed close leaves the port itself open.
    EXPECT_EQ(whileOpen, (std::vector<PortView>{{"打开串口", true, "COM1", "串口关闭", true}}));
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    EXPECT_FALSE(ActionButtonsEnabled());
}

}  // namespace
}  // namespace corvanta
