/*
 * Runs QtSerialPort, alone and under a SerialLink, against a pseudo-terminal whose far side the
 * test plays. Incoming bytes and line failures arrive through the Qt event loop, so the tests turn
 * that loop with RunUntil or RunFor before they look at results. In the link tests bytes travel in
 * real time, while the frame gap runs on a virtual clock that moves only when the test advances
 * it. The port-number cases at the end need no device.
 */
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

#include "serial/PortMapping.h"
#include "serial/QtSerialPort.h"
#include "serial/SerialLink.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Fakes.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::ToHex;
using testing::VirtualClock;
using testing::VirtualTimer;

using testing::RunFor;
using testing::RunUntil;

using testing::Pty;

// Each value sits at its own index, so a difference shows which byte was changed. The set includes
// those a terminal may treat specially, such as 03, 0A, 0D, 11, 13 and FF.
Bytes AllByteValues()
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    return all;
}

// Collects what the port reads on each notification, and counts failures.
class CollectingEvents : public PortEvents {
public:
    // Registers itself with the port and takes itself out again on destruction, so the port must
    // outlive it.
    explicit CollectingEvents(SerialPort& port) : port_(port) { port_.SetEvents(this); }
    ~CollectingEvents() override { port_.SetEvents(nullptr); }
    void BytesWaiting() override
    {
        const Bytes bytes = port_.ReadAll();
        received.insert(received.end(), bytes.begin(), bytes.end());
    }
    void PortBroke(PortError error) override { failures.push_back(error); }

    Bytes received;
    std::vector<PortError> failures;

private:
    SerialPort& port_;
};

class QtSerialPortTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper; the calling test runs on.
    void OpenPort() { ASSERT_EQ(port.Open(pty.path(), LineSettings{}), PortError::None); }

    // The order matters: events registers with port while being built and leaves it while being
    // destroyed, so port comes first, and the reference to its bytes comes last.
    Pty pty;
    QtSerialPort port;
    CollectingEvents events{port};
    Bytes& received = events.received;
};

TEST_F(QtSerialPortTest, OpensAtTheLineSettingsInRawMode)
{
    OpenPort();
    const termios tio = pty.Termios();
    EXPECT_EQ(::cfgetispeed(&tio), B115200);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    // CSIZE covers several bits, so the whole field is compared with CS8 rather than tested for
    // being nonzero.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    // Each of these would alter, drop or act on input: ICRNL turns 0D into 0A, ISTRIP clears the
    // top bit, IXON swallows 11 and 13.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ISTRIP | INLCR | ICRNL | IGNCR | INPCK | PARMRK), 0u);
    // ICANON would hold bytes back until a line ends, and ECHO would send them back to the far
    // side.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST_F(QtSerialPortTest, EachOpeningAppliesItsSettings)
{
    // A pseudo-terminal keeps 8 bits and no parity whatever is asked, so only
    // the speed and the stop bits show here.
    ASSERT_EQ(port.Open(pty.path(), {9600, Parity::None, 8, StopBits::Two}), PortError::None);
    termios tio = pty.Termios();
    EXPECT_EQ(::cfgetospeed(&tio), B9600);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

    // The second opening finds two stop bits and 9600 asked for earlier, and must replace both.
    ASSERT_TRUE(port.Close());
    OpenPort();
    tio = pty.Termios();
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
}

TEST_F(QtSerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    OpenPort();
    const Bytes all = AllByteValues();

    ASSERT_EQ(port.Write(all), PortError::None);
    ASSERT_TRUE(RunUntil([&] { return pty.Collect().size() >= all.size(); }));
    // Relies on Collect still handing back the bytes that the wait above already saw.
    EXPECT_EQ(ToHex(pty.Collect()), ToHex(all));

    pty.Send(all);
    ASSERT_TRUE(RunUntil([&] { return received.size() >= all.size(); }));
    EXPECT_EQ(ToHex(received), ToHex(all));
}

TEST_F(QtSerialPortTest, DiscardInputDropsWhatWaits)
{
    OpenPort();
    pty.Send(HexBytes("01 02 03"));
    // No event loop has run since the Send, so with the listener gone the bytes stay in the port
    // instead of being read by CollectingEvents.
    port.SetEvents(nullptr);
    RunFor(20);
    port.DiscardInput();
    EXPECT_TRUE(port.ReadAll().empty());
}

TEST_F(QtSerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses)
{
    OpenPort();
    QtSerialPort second;
    EXPECT_NE(second.Open(pty.path(), LineSettings{}), PortError::None);
    EXPECT_FALSE(second.IsOpen());
    // The refused attempt must leave the first port open.
    EXPECT_TRUE(port.IsOpen());

    ASSERT_TRUE(port.Close());
    EXPECT_EQ(second.Open(pty.path(), LineSettings{}), PortError::None);
}

// Another program that locks the device the way serial tools do (flock).
class OtherProgram {
public:
    // A flock belongs to the open file description, so this separate open conflicts with the
    // port's lock even inside one process.
    explicit OtherProgram(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~OtherProgram()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice.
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
    EXPECT_EQ(port.Open(pty.path(), LineSettings{}), PortError::HeldByFlock);
    EXPECT_FALSE(port.IsOpen());

    // The other descriptor stays open, so the lock alone was what refused the port.
    other.Unlock();
    EXPECT_EQ(port.Open(pty.path(), LineSettings{}), PortError::None);
}

TEST_F(QtSerialPortTest, OpenPortKeepsOtherProgramsOut)
{
    OpenPort();
    OtherProgram other(pty.path());
    EXPECT_FALSE(other.TryLock());
    ASSERT_TRUE(port.Close());
    // Uses the descriptor opened while the port was held; it needs both that open to have worked
    // and the lock to be free now.
    EXPECT_TRUE(other.TryLock());
}

TEST_F(QtSerialPortTest, BytesFromBeforeTheOpenAreNotDelivered)
{
    pty.Send(HexBytes("AA BB CC DD"));
    OpenPort();
    pty.Send(HexBytes("11 22"));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= 2; }));
    // Gives bytes from before the open a chance to turn up late.
    RunFor(20);
    EXPECT_EQ(ToHex(received), "11 22");
}

struct RefusalCase {
    const char* name;
    std::string device;
    PortError error;
};

class RefusedDevice : public QtSerialPortTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedDevice, SaysWhy)
{
    // Probe and Open must give the same reason for the same device.
    EXPECT_EQ(port.Probe(GetParam().device), GetParam().error);
    EXPECT_EQ(port.Open(GetParam().device, LineSettings{}), GetParam().error);
    EXPECT_FALSE(port.IsOpen());
}

// The three paths part a name that does not exist from ones that exist without being a terminal:
// /dev is a directory, /dev/null a character device with no line settings.
INSTANTIATE_TEST_SUITE_P(Devices, RefusedDevice,
                         ::testing::Values(RefusalCase{"Missing", "/dev/corvanta-no-such-tty", PortError::NoSuchDevice},
                                           RefusalCase{"NotADevice", "/dev", PortError::NotSerialPort},
                                           RefusalCase{"NotATerminal", "/dev/null", PortError::NotSerialPort}),
                         [](const auto& info) { return info.param.name; });

TEST_F(QtSerialPortTest, FarSideGoneFailsOnceAndEndsClosed)
{
    OpenPort();
    pty.CloseFarSide();

    ASSERT_TRUE(RunUntil([&] { return !events.failures.empty(); }));
    // Leaves time for further notices of the same loss, which must not become a second failure.
    RunFor(200);

    EXPECT_EQ(events.failures, std::vector<PortError>{PortError::LineGone});
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Write(HexBytes("00")), PortError::LineGone);
}

TEST_F(QtSerialPortTest, ClosedPortRefusesWrites)
{
    EXPECT_NE(port.Write(HexBytes("00 03")), PortError::None);
    OpenPort();
    EXPECT_EQ(port.Write(HexBytes("00 03")), PortError::None);
    ASSERT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_NE(port.Write(HexBytes("00 03")), PortError::None);
}

// --- The link on a real port -------------------------------------------------

class RecordingListener : public LinkListener {
public:
    void PortOpened() override { ++opened; }
    void PortClosed() override { ++closed; }
    void PortFailed(PortError error) override { failures.push_back(error); }
    // Kept as text, so nothing points into the link's buffer after the call.
    void FrameAccepted(std::span<const std::uint8_t> frame) override { frames.push_back(ToHex(frame)); }
    void FrameDropped(DropReason, std::span<const std::uint8_t>) override {}

    int opened = 0;
    int closed = 0;
    std::vector<PortError> failures;
    std::vector<std::string> frames;
};

class LinkOnPtyTest : public ::testing::Test {
protected:
    // The listener is declared after the link, so it is handed over here, once all members exist.
    LinkOnPtyTest() { link.SetListener(&listener); }

    Pty pty;
    QtSerialPort port;
    VirtualClock clock;
    VirtualTimer frameTimer{clock, kFrameGap.count()};
    SerialLink link{port, frameTimer, pty.Mapper()};
    RecordingListener listener;
};

TEST_F(LinkOnPtyTest, ProbesSendsAndReceivesAFrame)
{
    EXPECT_EQ(link.ProbePorts(), std::vector<std::int16_t>{1});
    EXPECT_FALSE(port.IsOpen());

    ASSERT_EQ(link.OpenPort(1), PortError::None);
    EXPECT_EQ(listener.opened, 1);

    const Bytes request = HexBytes("00 03 00 15 00 02 D4 1E");
    ASSERT_TRUE(link.SendFrame(request));
    ASSERT_TRUE(RunUntil([&] { return pty.Collect().size() >= request.size(); }));
    EXPECT_EQ(ToHex(pty.Collect()), ToHex(request));

    pty.Send(HexBytes("00 03 04 00 00 12 34 E7 84"));
    // All nine bytes must be in the link before the virtual clock moves; advancing earlier would
    // cut the frame.
    ASSERT_TRUE(RunUntil([&] { return link.ReceiveCount() >= 9; }));
    clock.Advance(50);
    EXPECT_EQ(listener.frames, std::vector<std::string>{"00 03 04 00 00 12 34 E7 84"});
}

TEST_F(LinkOnPtyTest, FarSideGoneClosesThePortAndIsReportedOnce)
{
    ASSERT_EQ(link.OpenPort(1), PortError::None);

    pty.CloseFarSide();
    ASSERT_TRUE(RunUntil([&] { return !listener.failures.empty(); }));
    RunFor(200);

    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(listener.failures, std::vector<PortError>{PortError::LineGone});
    // The line is already given up: sending fails without a second failure report, and the loss is
    // not counted as a closing either.
    EXPECT_FALSE(link.SendFrame(HexBytes("00 03 00 15 00 02 D4 1E")));
    EXPECT_EQ(listener.failures.size(), 1u);
    EXPECT_EQ(listener.closed, 0);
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

// The cases sit at the ends of each range: 1 to 8 are ttyUSB0 to 7, 9 to 12 ttyACM0 to 3, 13 to 20
// ttyS0 to 7, and 21 goes on at ttyUSB8. Zero and below give an empty name.
INSTANTIATE_TEST_SUITE_P(
    Linux, PortMappingTest,
    ::testing::Values(MappingCase{1, "/dev/ttyUSB0"}, MappingCase{8, "/dev/ttyUSB7"}, MappingCase{9, "/dev/ttyACM0"},
                      MappingCase{12, "/dev/ttyACM3"}, MappingCase{13, "/dev/ttyS0"}, MappingCase{20, "/dev/ttyS7"},
                      MappingCase{21, "/dev/ttyUSB8"}, MappingCase{0, ""}, MappingCase{-1, ""}),
    [](const auto& info) {
        // Test names may not hold a minus sign, so -1 becomes "Minus1".
        return info.param.number < 0 ? "Minus" + std::to_string(-info.param.number)
                                     : "Com" + std::to_string(info.param.number);
    });

}  // namespace
}  // namespace corvanta

int main(int argc, char** argv)
{
    // Must exist before a test turns the event loop, and it keeps a reference to argc, which lives
    // as long as main does.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
