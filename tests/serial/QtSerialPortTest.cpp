#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/Module1.h"
#include "serial/PortMapping.h"
#include "serial/QtSerialPort.h"
#include "serial/SerialLink.h"
#include "tests/support/Fakes.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::FakeForm;
using testing::HexBytes;
using testing::ToHex;
using testing::VirtualClock;

// Runs the event loop until done() holds or the time is up; real I/O only.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(timeoutMs)) {
            loop.quit();
        }
    });
    check.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

// Lets whatever the port layer still has queued happen, for a bounded time.
void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

using testing::Pty;

Bytes AllByteValues()
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    return all;
}

class QtSerialPortTest : public ::testing::Test {
protected:
    QtSerialPortTest()
    {
        port.SetHandlers(
            [this] {
                const Bytes bytes = port.ReadAll();
                received.insert(received.end(), bytes.begin(), bytes.end());
            },
            [this] { ++failures; });
    }

    void OpenPort()
    {
        ASSERT_TRUE(port.SelectPort(1));
        ASSERT_TRUE(port.SetSettings("115200,n,8,1"));
        ASSERT_TRUE(port.Open());
    }

    Pty pty;
    QtSerialPort port{pty.Mapper()};
    Bytes received;
    int failures = 0;
};

TEST_F(QtSerialPortTest, OpensAtTheLineSettingsInRawMode)
{
    OpenPort();
    const termios tio = pty.Termios();
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ISTRIP | INLCR | ICRNL | IGNCR | INPCK | PARMRK), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(QtSerialPortTest, SettingsTakeEffectAtTheNextOpening)
{
    // A pseudo-terminal keeps 8 bits and no parity whatever is asked, so only
    // the speed and the stop bits show here.
    ASSERT_TRUE(port.SelectPort(1));
    ASSERT_TRUE(port.SetSettings("9600,n,8,2"));
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(port.SetSettings("115200,n,8,1"));
    termios tio = pty.Termios();
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

    ASSERT_TRUE(port.Close());
    ASSERT_TRUE(port.Open());
    tio = pty.Termios();
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
}

struct SettingsCase {
    const char* text;
    qint32 baud;
    QSerialPort::Parity parity;
    QSerialPort::DataBits dataBits;
    QSerialPort::StopBits stopBits;
};

class LineSettingsParse : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(LineSettingsParse, ReadsBaudParityDataStop)
{
    const SettingsCase& c = GetParam();
    const std::optional<LineSettings> parsed = ParseLineSettings(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->baudRate, c.baud);
    EXPECT_EQ(parsed->parity, c.parity);
    EXPECT_EQ(parsed->dataBits, c.dataBits);
    EXPECT_EQ(parsed->stopBits, c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineSettingsParse,
    ::testing::Values(
        SettingsCase{"115200,n,8,1", 115200, QSerialPort::NoParity, QSerialPort::Data8, QSerialPort::OneStop},
        SettingsCase{"9600,e,7,2", 9600, QSerialPort::EvenParity, QSerialPort::Data7, QSerialPort::TwoStop},
        SettingsCase{"4800,O,5,1.5", 4800, QSerialPort::OddParity, QSerialPort::Data5,
                     QSerialPort::OneAndHalfStop}));

TEST(LineSettingsText, RejectsAnythingElse)
{
    QtSerialPort port{[](std::int16_t) { return std::string{}; }};
    for (const char* bad : {"", "115200", "115200,n,8", "115200,n,8,1,", "115200,x,8,1", "115200,n,9,1",
                            "115200,n,8,3", "0,n,8,1", "-9600,n,8,1", "fast,n,8,1", " 115200,n,8,1", "115200,,8,1"}) {
        EXPECT_FALSE(ParseLineSettings(bad).has_value()) << '"' << bad << '"';
        EXPECT_FALSE(port.SetSettings(bad)) << '"' << bad << '"';
    }
    EXPECT_TRUE(port.SetSettings("115200,n,8,1"));
}

TEST_F(QtSerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    OpenPort();
    const Bytes all = AllByteValues();

    ASSERT_TRUE(port.Write(all));
    ASSERT_TRUE(RunUntil([&] { return pty.Collect().size() >= all.size(); }));
    EXPECT_EQ(ToHex(pty.Collect()), ToHex(all));

    pty.Send(all);
    ASSERT_TRUE(RunUntil([&] { return received.size() >= all.size(); }));
    EXPECT_EQ(ToHex(received), ToHex(all));
}

TEST_F(QtSerialPortTest, DiscardInputDropsWhatWaits)
{
    OpenPort();
    pty.Send(HexBytes("01 02 03"));
    port.SetHandlers([] {}, [] {});
    RunFor(20);
    port.DiscardInput();
    EXPECT_TRUE(port.ReadAll().empty());
}

TEST_F(QtSerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses)
{
    OpenPort();
    QtSerialPort second{pty.Mapper()};
    ASSERT_TRUE(second.SelectPort(1));
    EXPECT_FALSE(second.Open());
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(port.IsOpen());

    ASSERT_TRUE(port.Close());
    EXPECT_TRUE(second.Open());
}

// Another program that locks the device the way serial tools do (flock).
class OtherProgram {
public:
    explicit OtherProgram(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OtherProgram()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    bool TryLock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void Unlock() { ::flock(fd_, LOCK_UN); }

private:
    int fd_;
};

TEST_F(QtSerialPortTest, PortLockedByAnotherProgramIsRefused)
{
    OtherProgram other(pty.path());
    ASSERT_TRUE(other.TryLock());
    ASSERT_TRUE(port.SelectPort(1));
    EXPECT_FALSE(port.Open());
    EXPECT_FALSE(port.IsOpen());

    other.Unlock();
    EXPECT_TRUE(port.Open());
}

TEST_F(QtSerialPortTest, OpenPortKeepsOtherProgramsOut)
{
    OpenPort();
    OtherProgram other(pty.path());
    EXPECT_FALSE(other.TryLock());
    ASSERT_TRUE(port.Close());
    EXPECT_TRUE(other.TryLock());
}

TEST_F(QtSerialPortTest, BytesFromBeforeTheOpenAreNotDelivered)
{
    pty.Send(HexBytes("AA BB CC DD"));
    OpenPort();
    pty.Send(HexBytes("11 22"));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 2; }));
    RunFor(20);
    EXPECT_EQ(ToHex(received), "11 22");
}

TEST_F(QtSerialPortTest, NumberWithoutDeviceCannotBeSelected)
{
    EXPECT_FALSE(port.SelectPort(2));
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(port.SelectPort(1));
}

TEST_F(QtSerialPortTest, FarSideGoneFailsOnceAndEndsClosed)
{
    OpenPort();
    pty.CloseFarSide();

    ASSERT_TRUE(RunUntil([&] { return failures > 0; }));
    RunFor(200);

    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Write(HexBytes("00")));
}

TEST_F(QtSerialPortTest, ClosedPortRefusesWrites)
{
    EXPECT_FALSE(port.Write(HexBytes("00 03")));
    OpenPort();
    EXPECT_TRUE(port.Write(HexBytes("00 03")));
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.Write(HexBytes("00 03")));
}

// --- The link on a real port -------------------------------------------------

class RecordingListener : public LinkListener {
public:
    explicit RecordingListener(Module1& module) : module_(module) {}
    void PortOpened() override
    {
        ++opened;
        module_.exchangeState = ExchangeState::StateLoading;
    }
    void PortClosed() override
    {
        ++closed;
        module_.exchangeState = ExchangeState::StateClosed;
    }
    void FrameAccepted() override
    {
        frames.push_back(ToHex(std::span(module_.ReceiveBuffer).first(static_cast<std::size_t>(module_.ReceiveCount))));
    }

    int opened = 0;
    int closed = 0;
    std::vector<std::string> frames;

private:
    Module1& module_;
};

class LinkOnPtyTest : public ::testing::Test {
protected:
    LinkOnPtyTest()
    {
        link.SetListener(&listener);
        port.SetHandlers([this] { link.OnReceived(); }, [this] { link.OnPortFailed(); });
        form.Timer1.SetHandler([this] { link.OnFrameEnd(); });
        form.Command1.SetClickHandler([this] { link.TogglePort(); });
        // The box is modal: the toolkit's events go on while it is open.
        form.messageBox.whileOpen = [] { RunFor(100); };
    }

    Pty pty;
    QtSerialPort port{pty.Mapper()};
    VirtualClock clock;
    FakeForm form{clock};
    Module1 module;
    SerialLink link{module, port, form.controls};
    RecordingListener listener{module};
};

TEST_F(LinkOnPtyTest, ProbesSendsAndReceivesAFrame)
{
    link.ProbePorts();
    ASSERT_EQ(form.Combo1.items(), std::vector<std::string>{"COM1"});
    EXPECT_FALSE(port.IsOpen());

    form.Command1.Click();
    ASSERT_TRUE(port.IsOpen());
    ASSERT_EQ(module.exchangeState, ExchangeState::StateLoading);

    const Bytes request = HexBytes("00 03 00 15 00 02 D4 1E");
    ASSERT_TRUE(link.SendFrame(request));
    ASSERT_TRUE(RunUntil([&] { return pty.Collect().size() >= request.size(); }));
    EXPECT_EQ(ToHex(pty.Collect()), ToHex(request));

    pty.Send(HexBytes("00 03 04 00 00 12 34 E7 84"));
    ASSERT_TRUE(RunUntil([&] { return module.ReceiveCount >= 9; }));
    clock.Advance(50);
    EXPECT_EQ(listener.frames, std::vector<std::string>{"00 03 04 00 00 12 34 E7 84"});
}

TEST_F(LinkOnPtyTest, FarSideGoneClosesThePortWithOneBox)
{
    form.Combo1.SetText("COM1");
    form.Command1.Click();
    ASSERT_TRUE(port.IsOpen());

    pty.CloseFarSide();
    ASSERT_TRUE(RunUntil([&] { return listener.closed > 0; }));
    RunFor(200);

    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(module.exchangeState, ExchangeState::StateClosed);
    EXPECT_EQ(listener.closed, 1);
    EXPECT_EQ(form.messageBox.shown, std::vector<std::string>{"串口错误"});
    EXPECT_EQ(form.Command1.Caption(), "打开串口");
    EXPECT_TRUE(form.Combo1.IsEnabled());
    EXPECT_FALSE(link.SendFrame(HexBytes("00 03 00 15 00 02 D4 1E")));
    EXPECT_EQ(form.messageBox.shown.size(), 1u);
}

// --- Port numbers ------------------------------------------------------------

struct MappingCase {
    std::int16_t number;
    const char* device;
};

class PortMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(PortMappingTest, NumberStandsForDevice)
{
    EXPECT_EQ(DefaultDeviceForPort(GetParam().number), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Linux, PortMappingTest,
    ::testing::Values(MappingCase{1, "/dev/ttyUSB0"}, MappingCase{8, "/dev/ttyUSB7"}, MappingCase{9, "/dev/ttyACM0"},
                      MappingCase{12, "/dev/ttyACM3"}, MappingCase{13, "/dev/ttyS0"}, MappingCase{20, "/dev/ttyS7"},
                      MappingCase{21, "/dev/ttyUSB8"}, MappingCase{0, ""}, MappingCase{-1, ""}),
    [](const auto& info) {
        return info.param.number < 0 ? "Minus" + std::to_string(-info.param.number)
                                     : "Com" + std::to_string(info.param.number);
    });

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
