// The real window on the real Qt port and timers against the simulated
// encoder on a pseudo-terminal, while the line misbehaves. Every test ends by
// showing that the tool still answers the operator's clicks.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "serial/QtSerialPort.h"
#include "tests/faults/LineTap.h"
#include "tests/support/Fakes.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "ui/Form1.h"

namespace corvanta {
namespace {

using sim::FaultMode;
using testing::Bytes;
using testing::HexBytes;

constexpr const char* kPortError = "串口错误";
constexpr const char* kLoadFailed = "配置参数加载失败，请检查设备后重试";
constexpr const char* kLoaded = "配置参数读取成功";
constexpr const char* kSaved = "保存配置参数成功";
constexpr const char* kOverflow = "数据超范围溢出";
const Bytes kReadConfig = HexBytes("00 03 00 00 00 15 85 D4");

// Bounds every wait; reached only when something broke.
constexpr int kPatienceMs = 5000;
// The load timeout and a margin for a loaded machine.
constexpr int kTimeoutPatienceMs = 5000 + kPatienceMs;

class FaultTest : public ::testing::Test {
protected:
    FaultTest()
        : linePath_(line_.OpenPty()),
          path_(linePath_),
          form_(port_, [this](std::int16_t n) { return n == 1 ? path_ : std::string{}; }, &box_)
    {
        line_.SetTrafficLog([this](sim::Traffic traffic, std::span<const std::uint8_t> bytes) {
            if (traffic == sim::Traffic::Request) {
                std::lock_guard lock(requestsMutex_);
                requests_.emplace_back(bytes.begin(), bytes.end());
            }
        });
    }

    void SetUp() override
    {
        if (tap_) {
            path_ = tap_->Connect(linePath_);
        }
        line_.Start();
        form_.Load();
        form_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
    }

    ExchangeState State() { return form_.tool().exchange().state(); }
    FormControls& controls() { return form_.controls(); }
    std::string Status() { return controls().Label18.Caption(); }
    std::string Position() { return controls().Text10.Text(); }

    void Click(const char* name)
    {
        auto* button = form_.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Runs the event loop, as the application does, until done() holds or
    // ms pass. QTest::qWaitFor sleeps 10 ms between its rounds, which makes
    // the timers late and stretches the 50 ms frame gap.
    static bool WaitFor(const std::function<bool()>& done, int ms = kPatienceMs)
    {
        if (done()) {
            return true;
        }
        QEventLoop loop;
        QTimer check;
        check.setInterval(1);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) {
                loop.quit();
            }
        });
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        check.start();
        loop.exec();
        return done();
    }

    std::vector<Bytes> Requests()
    {
        std::lock_guard lock(requestsMutex_);
        return requests_;
    }

    // Stops the counter at value, so that a field that does not follow it shows.
    void HoldPositionAt(std::uint32_t value)
    {
        line_.SetSpeed(0);
        line_.WithSimulator([&](sim::EncoderSimulator& s) { s.PresetPosition(value, line_.NowMs()); });
    }

    // Waits for n more answers to go out on the line.
    bool WaitForAnswers(std::uint64_t n)
    {
        const std::uint64_t target = line_.counters().answersSent + n;
        return WaitFor([&] { return line_.counters().answersSent >= target; });
    }

    void OpenAndLoad()
    {
        Click("Command1");
        ASSERT_TRUE(port_.IsOpen());
        ASSERT_TRUE(WaitFor([&] { return State() == ExchangeState::StatePolling; })) << Status();
        EXPECT_EQ(Status(), kLoaded);
    }

    // A fresh line, at a new path, as after the adapter came back.
    void Reconnect()
    {
        linePath_ = line_.Reopen();
        path_ = tap_ ? tap_->Connect(linePath_) : linePath_;
    }

    // Waits for the port to fail, then checks the window shows it closed.
    void ExpectClosedByPortError()
    {
        ASSERT_TRUE(WaitFor([&] { return State() == ExchangeState::StateClosed; })) << Status();
        EXPECT_FALSE(port_.IsOpen());
        ASSERT_FALSE(box_.shown.empty());
        EXPECT_EQ(box_.shown.back(), kPortError);
        ExpectClosedControls();
    }

    void ExpectClosedControls()
    {
        FormControls& c = controls();
        EXPECT_EQ(Status(), "串口关闭");
        EXPECT_EQ(c.Command1.Caption(), "打开串口");
        EXPECT_TRUE(c.Combo1.IsEnabled());
        EXPECT_FALSE(c.Command2.IsEnabled());
        EXPECT_FALSE(c.Command3.IsEnabled());
        EXPECT_FALSE(c.Command4.IsEnabled());
        EXPECT_FALSE(c.Timer2.IsRunning());
        EXPECT_FALSE(c.Timer3.IsRunning());
    }

    std::uint16_t DeviceRegister(int index)
    {
        return line_.WithSimulator([index](sim::EncoderSimulator& s) { return s.Register(index); });
    }

    // The line healthy again: the tool opens if needed, reads the
    // parameters, saves them, and follows the position.
    void ExpectAnswering()
    {
        line_.SetFault(FaultMode::None());
        line_.SetSpeed(sim::kDefaultSpeed);
        if (!line_.lineOpen()) {
            Reconnect();
        }
        if (State() == ExchangeState::StateClosed) {
            ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
        }
        // A value the read puts back shows that the read was answered.
        const std::string resolution = std::to_string(DeviceRegister(7));
        controls().Text4.SetText("1");
        Click("Command2");
        ASSERT_TRUE(WaitFor([&] { return controls().Text4.Text() == resolution && Status() == kLoaded; }))
            << Status();
        controls().Text1.SetText("9");
        Click("Command3");
        ASSERT_TRUE(WaitFor([&] { return Status() == kSaved; })) << Status();
        EXPECT_EQ(DeviceRegister(0), 9);
        const std::string position = Position();
        EXPECT_TRUE(WaitFor([&] { return Position() != position; })) << "the position does not follow";
        EXPECT_EQ(State(), ExchangeState::StatePolling);
        EXPECT_EQ(form_.tool().link().ReceiveCount(), 0);
    }

    std::mutex requestsMutex_;
    std::vector<Bytes> requests_;
    sim::SimulatedLine line_;
    std::string linePath_;
    std::unique_ptr<testing::LineTap> tap_;
    std::string path_;  // what COM1 stands for
    QtSerialPort port_;
    testing::FakeMessageBox box_;  // records the texts; no modal loop
    Form1 form_;
};

// The device takes the line away on the request that follows `answered` answers.
struct DropCase {
    const char* name;
    bool loadFirst;
    std::int64_t answered;
};

// Named, so that the test's parameter is not printed as raw bytes.
void PrintTo(const DropCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineDropTest : public FaultTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(LineDropTest, ClosesWithAPortErrorAndOpensAgainOnTheNewLine)
{
    const DropCase& c = GetParam();
    if (c.loadFirst) {
        ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
        line_.SetFault(FaultMode::DropAfter(c.answered));
    } else {
        line_.SetFault(FaultMode::DropAfter(c.answered));
        Click("Command1");
        ASSERT_EQ(State(), ExchangeState::StateLoading);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectClosedByPortError());
    EXPECT_EQ(box_.shown, std::vector<std::string>{kPortError});
    ExpectAnswering();
}

INSTANTIATE_TEST_SUITE_P(Faults, LineDropTest,
                         ::testing::Values(DropCase{"WhileLoading", false, 0}, DropCase{"WhilePolling", true, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, LineDroppedWhileASaveIsPendingLosesTheSave)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    controls().Text1.SetText("7");
    Click("Command3");
    ASSERT_EQ(State(), ExchangeState::StateSavePending);
    // The adapter goes away between the click and the tick that would send the frame.
    Reconnect();
    ASSERT_NO_FATAL_FAILURE(ExpectClosedByPortError());
    EXPECT_EQ(DeviceRegister(0), 1);
    for (const Bytes& request : Requests()) {
        EXPECT_NE(request[1], 0x10) << "the save reached the device";
    }
    ExpectAnswering();
}

TEST_F(FaultTest, LineDroppedWhileTheLoadTimeoutBoxIsOpenStaysClosed)
{
    line_.SetFault(FaultMode::Silent());
    box_.whileOpen = [this] {
        if (box_.shown.back() != kLoadFailed) {
            return;  // the port error raised inside this box
        }
        Reconnect();
        // The toolkit's modal loop goes on delivering the port's failure.
        EXPECT_TRUE(WaitFor([&] { return State() == ExchangeState::StateClosed; }));
    };
    Click("Command1");
    ASSERT_TRUE(WaitFor([&] { return !box_.shown.empty() && box_.openBoxes == 0; }, kTimeoutPatienceMs));
    EXPECT_EQ(box_.shown, (std::vector<std::string>{kLoadFailed, kPortError}));
    // Acknowledging the box must not toggle the port back open.
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    ExpectClosedControls();
    ExpectAnswering();
}

// A device that never answers, and one whose every answer fails its CRC and
// is dropped: to the tool both are silent.
struct SilenceCase {
    const char* name;
    FaultMode fault;
};

// Printed by name: gtest would otherwise dump the struct's bytes, padding included.
void PrintTo(const SilenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class SilenceTest : public FaultTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceTest, TimesOutAndClosesThePort)
{
    line_.SetFault(GetParam().fault);
    controls().Text1.SetText("7");  // the device holds 1
    Click("Command1");
    ASSERT_TRUE(WaitFor([&] { return !box_.shown.empty(); }, kTimeoutPatienceMs));
    EXPECT_EQ(box_.shown, std::vector<std::string>{kLoadFailed});
    EXPECT_FALSE(port_.IsOpen());
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    ExpectClosedControls();
    const std::vector<Bytes> requests = Requests();
    EXPECT_GE(requests.size(), 10u) << "the configuration is asked for on every tick";
    for (const Bytes& request : requests) {
        EXPECT_EQ(request, kReadConfig);
    }
    EXPECT_EQ(controls().Text1.Text(), "7") << "no answer reached the fields";
    ExpectAnswering();
}

INSTANTIATE_TEST_SUITE_P(Faults, SilenceTest,
                         ::testing::Values(SilenceCase{"Silent", FaultMode::Silent()},
                                           SilenceCase{"BadCrc", FaultMode::BadCrc()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, ReopeningAfterTheLineComesBack)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    // Held so the dead line's name is not handed to another pseudo-terminal meanwhile.
    const int oldLine = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(oldLine, 0);
    line_.SetFault(FaultMode::DropAfter(0));
    ASSERT_NO_FATAL_FAILURE(ExpectClosedByPortError());

    // While the line is gone, opening fails and changes nothing.
    Click("Command1");
    EXPECT_EQ(box_.shown, (std::vector<std::string>{kPortError, kPortError}));
    EXPECT_EQ(State(), ExchangeState::StateClosed);
    ExpectClosedControls();
    ::close(oldLine);

    line_.SetFault(FaultMode::None());
    Reconnect();
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    ExpectAnswering();
}

TEST_F(FaultTest, AnswerSplitBy60msIsDroppedAndTheNextTaken)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    HoldPositionAt(1000);
    ASSERT_TRUE(WaitFor([&] { return Position() == "1000"; })) << Position();
    line_.SetFault(FaultMode::Split(60));
    HoldPositionAt(2000);
    ASSERT_TRUE(WaitForAnswers(4));
    EXPECT_EQ(Position(), "1000") << "half an answer was taken";
    EXPECT_EQ(Status(), kLoaded);
    line_.SetFault(FaultMode::None());
    EXPECT_TRUE(WaitFor([&] { return Position() == "2000"; })) << Position();
    ExpectAnswering();
}

TEST_F(FaultTest, ExceptionAnswersAreIgnored)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    HoldPositionAt(1000);
    ASSERT_TRUE(WaitFor([&] { return Position() == "1000"; })) << Position();
    line_.SetFault(FaultMode::Exceptions());
    HoldPositionAt(2000);
    Click("Command3");
    ASSERT_TRUE(WaitFor([&] { return Status() == "保存配置中"; })) << Status();
    ASSERT_TRUE(WaitForAnswers(4));
    EXPECT_EQ(Position(), "1000");
    EXPECT_EQ(Status(), "保存配置中") << "an exception answer counted as an acknowledgement";
    EXPECT_EQ(State(), ExchangeState::StatePolling);
    line_.SetFault(FaultMode::None());
    EXPECT_TRUE(WaitFor([&] { return Position() == "2000"; })) << Position();
    ExpectAnswering();
}

TEST_F(FaultTest, OutOfRangeValuesEndTheLoadingWithTheOverflowText)
{
    line_.SetFault(FaultMode::OutOfRange());
    controls().Text4.SetText("1234");
    Click("Command1");
    ASSERT_TRUE(WaitFor([&] { return State() == ExchangeState::StatePolling; })) << Status();
    EXPECT_EQ(Status(), kOverflow);
    EXPECT_TRUE(controls().Command2.IsEnabled());
    EXPECT_FALSE(controls().Timer3.IsRunning());
    // The first list in the answer fails, so no field was rewritten; nor does
    // any position answer get through.
    ASSERT_TRUE(WaitForAnswers(3));
    EXPECT_EQ(controls().Text4.Text(), "1234");
    EXPECT_EQ(Position(), "0");
    EXPECT_EQ(Status(), kOverflow);
    ExpectAnswering();
}

// Bursts of 200 bytes of garbage on the wire, put there by a tap on the line.
class GarbageTest : public FaultTest {
protected:
    GarbageTest() { tap_ = std::make_unique<testing::LineTap>(); }

    // A burst every 20 ms for a second: no silence of 50 ms, so every
    // answer meanwhile is swamped.
    void Bursts()
    {
        std::mt19937 random(20240611);
        std::uniform_int_distribution<int> byte(0, 255);
        int sent = 0;
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            Bytes burst(200);
            for (auto& b : burst) {
                b = static_cast<std::uint8_t>(byte(random));
            }
            tap_->Inject(burst);
            ++sent;
        });
        timer.start();
        ASSERT_TRUE(WaitFor([&] { return sent >= 50; }));
        timer.stop();
        EXPECT_TRUE(WaitFor([&] { return tap_->bytesInjected() == 200u * static_cast<std::uint64_t>(sent); }));
    }
};

TEST_F(GarbageTest, WhileLoadingTheNextConfigurationIsTaken)
{
    Click("Command1");
    ASSERT_NO_FATAL_FAILURE(Bursts());
    EXPECT_EQ(State(), ExchangeState::StateLoading) << Status();
    ASSERT_TRUE(WaitFor([&] { return State() == ExchangeState::StatePolling; })) << Status();
    EXPECT_EQ(Status(), kLoaded);
    EXPECT_TRUE(box_.shown.empty());
    ExpectAnswering();
}

TEST_F(GarbageTest, WhilePollingTheNextPositionIsTaken)
{
    ASSERT_NO_FATAL_FAILURE(OpenAndLoad());
    HoldPositionAt(1000);
    ASSERT_TRUE(WaitFor([&] { return Position() == "1000"; })) << Position();
    HoldPositionAt(2000);
    ASSERT_NO_FATAL_FAILURE(Bursts());
    EXPECT_EQ(Position(), "1000") << "an answer got through the garbage";
    EXPECT_EQ(Status(), kLoaded);
    EXPECT_TRUE(WaitFor([&] { return Position() == "2000"; })) << Position();
    ExpectAnswering();
}

}  // namespace
}  // namespace corvanta
