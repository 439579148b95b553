// The probe and the opening against other programs on the same device: lock
// files, flock and TIOCEXCL, each held by a second process on a real
// pseudo-terminal.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/DeviceMarks.h"
#include "serial/QtSerialPort.h"
#include "serial/SerialLink.h"
#include "tests/serial/OtherProgram.h"
#include "tests/support/Fakes.h"
#include "tests/support/Pty.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::DeadPid;
using testing::HexBytes;
using testing::HoldingProgram;
using testing::HolderView;
using testing::HoldWay;
using testing::MarksSeen;
using testing::Pty;
using testing::SeenByAnotherProcess;
using testing::ToHex;
using testing::VirtualClock;
using testing::VirtualTimer;

const std::vector<std::int16_t> kListed{1};
const std::vector<std::int16_t> kNothingListed{};

// A directory of its own for lock files, so no test needs /run/lock.
class TempDirectory {
public:
    TempDirectory()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/corvanta-locks-XXXXXX";
        // Without it the lock files would land in the root directory.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a directory for lock files");
        }
        path_ = pattern;
    }
    ~TempDirectory()
    {
        for (const std::string& name : Entries()) {
            ::unlink((path_ + "/" + name).c_str());
        }
        ::rmdir(path_.c_str());
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(path_.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            ::closedir(dir);
        }
        return names;
    }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

long LeadingPid(const std::string& text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// /dev/pts/7 -> LCK..pts_7, written out here rather than taken from the tool.
std::string PtyLockName(const Pty& pty)
{
    std::string name = pty.path().substr(std::string("/dev/").size());
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

void ExpectSameView(const HolderView& before, const HolderView& after)
{
    EXPECT_EQ(after.flags, before.flags);
    EXPECT_EQ(::cfgetispeed(&after.settings), ::cfgetispeed(&before.settings));
    EXPECT_EQ(::cfgetospeed(&after.settings), ::cfgetospeed(&before.settings));
    EXPECT_EQ(after.settings.c_cflag, before.settings.c_cflag);
    EXPECT_EQ(after.settings.c_iflag, before.settings.c_iflag);
    EXPECT_EQ(after.settings.c_oflag, before.settings.c_oflag);
    EXPECT_EQ(after.settings.c_lflag, before.settings.c_lflag);
    EXPECT_EQ(after.exclusive, before.exclusive);
}

class HeldPortTest : public ::testing::Test {
protected:
    // Opens COM1, the pseudo-terminal, as the window does.
    PortError Open() { return link.OpenPort(1); }

    std::string LockFile() const { return locks.path() + "/" + PtyLockName(pty); }

    Pty pty;
    TempDirectory locks;
    QtSerialPort port{{locks.path()}};
    VirtualClock clock;
    VirtualTimer frameTimer{clock, kFrameGap.count()};
    SerialLink link{port, frameTimer, pty.Mapper()};
};

// --- Another program holds the device -----------------------------------------

struct HoldCase {
    HoldWay way;
    bool listed;  // a plain open leaves no mark: the tool cannot know
};

class OtherHolderTest : public HeldPortTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(OtherHolderTest, ProbeAndOpeningLeaveTheHolderAsItWas)
{
    const HoldCase& c = GetParam();
    HoldingProgram other(pty.path(), c.way, LockFile());
    ASSERT_TRUE(other.ready());
    const HolderView before = other.Look();
    ASSERT_EQ(before.exclusive, c.way == HoldWay::Exclusive);
    const Bytes waiting = HexBytes("AA 00 FF 55 13 11");
    pty.Send(waiting);
    ASSERT_TRUE(pty.AwaitQueued(waiting.size()));
    const std::vector<std::string> marksBefore = locks.Entries();

    EXPECT_EQ(link.ProbePorts(), c.listed ? kListed : kNothingListed);
    if (!c.listed) {
        EXPECT_NE(Open(), PortError::None);
        EXPECT_FALSE(port.IsOpen());
    }

    const HolderView after = other.Look(waiting.size());
    EXPECT_EQ(ToHex(after.bytes), ToHex(waiting));
    ExpectSameView(before, after);
    EXPECT_EQ(locks.Entries(), marksBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, OtherHolderTest,
                         ::testing::Values(HoldCase{HoldWay::PlainOpen, true}, HoldCase{HoldWay::LockFile, false},
                                           HoldCase{HoldWay::Flock, false}, HoldCase{HoldWay::Exclusive, false}),
                         [](const auto& info) { return testing::HoldWayName(info.param.way); });

// --- Lock files left by other programs ----------------------------------------

struct LockFileCase {
    const char* name;
    const char* format;  // printf format for the owner's pid; "" and text without one too
    bool ownerDead;
    bool held;
};

class LockFileTest : public HeldPortTest, public ::testing::WithParamInterface<LockFileCase> {};

TEST_P(LockFileTest, CountsWhileItsOwnerLives)
{
    const LockFileCase& c = GetParam();
    // The test's parent (the test runner) outlives the test.
    const long owner = c.ownerDead ? DeadPid() : ::getppid();
    char text[64];
    std::snprintf(text, sizeof text, c.format, owner);
    WriteFile(LockFile(), text);

    EXPECT_EQ(link.ProbePorts(), c.held ? kNothingListed : kListed);

    const PortError opened = Open();
    if (c.held) {
        EXPECT_NE(opened, PortError::None);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(ReadFile(LockFile()), text);
        return;
    }
    // A stale file gives way to the tool's own, which goes when the port closes.
    ASSERT_EQ(opened, PortError::None);
    EXPECT_EQ(LeadingPid(ReadFile(LockFile())), ::getpid());
    ASSERT_TRUE(link.ClosePort());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(Exists(LockFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, LockFileTest,
    ::testing::Values(LockFileCase{"HdbLive", "%10ld\n", false, true},
                      LockFileCase{"QtLive", "%ld\nencoder-tool\nhost\n", false, true},
                      LockFileCase{"HdbStale", "%10ld\n", true, false},
                      LockFileCase{"QtStale", "%ld\nencoder-tool\nhost\n", true, false},
                      LockFileCase{"Empty", "", false, true}, LockFileCase{"NoPid", "busy\n", false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(HeldPortTest, LockFileInAnyOfTheDirectoriesCounts)
{
    TempDirectory first;
    QtSerialPort second{{first.path(), locks.path()}};
    EXPECT_EQ(second.Probe(pty.path()), PortError::None);

    WriteFile(LockFile(), std::to_string(::getppid()) + "\n");
    EXPECT_NE(second.Probe(pty.path()), PortError::None);
    EXPECT_NE(second.Open(pty.path(), LineSettings{}), PortError::None);
    EXPECT_TRUE(first.Entries().empty());
}

// The table of flocks read ahead at start (ui/main.cpp) holds the same
// answers as one read at the look: another's flock, and no invented one.
TEST_F(HeldPortTest, ProbeThroughTheFlocksReadAheadSeesTheSame)
{
    {
        PrefetchFlocks();
        EXPECT_EQ(link.ProbePorts(), kListed);
    }
    {
        HoldingProgram other(pty.path(), HoldWay::Flock, LockFile());
        ASSERT_TRUE(other.ready());
        PrefetchFlocks();
        EXPECT_EQ(link.ProbePorts(), kNothingListed);
        EXPECT_NE(port.Probe(pty.path()), PortError::None);
    }
}

// --- The tool holds the device --------------------------------------------------

TEST_F(HeldPortTest, WhileOpenAnotherProcessSeesEveryMark)
{
    ASSERT_EQ(Open(), PortError::None);

    const MarksSeen held = SeenByAnotherProcess(pty.path(), LockFile());
    EXPECT_EQ(held.lockFilePid, ::getpid());
    // Root opens past TIOCEXCL, but sees it; anyone else is refused.
    EXPECT_TRUE(held.openError == EBUSY || (held.openError == 0 && held.exclusive)) << held.openError;
    EXPECT_FALSE(held.flockTaken);

    ASSERT_TRUE(link.ClosePort());
    const MarksSeen released = SeenByAnotherProcess(pty.path(), LockFile());
    EXPECT_EQ(released.lockFilePid, 0);
    EXPECT_EQ(released.openError, 0);
    EXPECT_FALSE(released.exclusive);
    EXPECT_TRUE(released.flockTaken);
}

TEST_F(HeldPortTest, QtsOwnLockFileInTheSameDirectoryIsTheMark)
{
    // QSerialPort writes its own LCK.. file into /var/lock when it may.
    const std::string qtDirectory = "/var/lock";
    if (::access(qtDirectory.c_str(), W_OK | X_OK) != 0) {
        GTEST_SKIP() << qtDirectory << " is not writable here";
    }
    QtSerialPort shared{{qtDirectory}};
    ASSERT_EQ(shared.Open(pty.path(), LineSettings{}), PortError::None);
    const std::string lockFile = qtDirectory + "/" + PtyLockName(pty);
    EXPECT_EQ(LeadingPid(ReadFile(lockFile)), ::getpid());
    EXPECT_NE(port.Open(pty.path(), LineSettings{}), PortError::None);

    ASSERT_TRUE(shared.Close());
    EXPECT_FALSE(Exists(lockFile));
}

// --- Looking at one device ------------------------------------------------------

TEST_F(HeldPortTest, ProbeOfAFreePortListsItAndLeavesNoFile)
{
    const termios before = pty.Termios();
    EXPECT_EQ(link.ProbePorts(), kListed);
    EXPECT_TRUE(locks.Entries().empty());
    const termios after = pty.Termios();
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(DeviceLookTest, TellsAbsentUnusableAndFree)
{
    TempDirectory scratch;
    const std::string regular = scratch.path() + "/plain-file";
    WriteFile(regular, "x");
    Pty pty;
    Pty farSideGone;
    farSideGone.CloseFarSide();

    const struct {
        std::string device;
        DeviceState state;
    } cases[] = {
        {scratch.path() + "/ttyUSB0", DeviceState::Absent},
        {regular, DeviceState::Unusable},
        {"/dev/null", DeviceState::Unusable},
        {farSideGone.path(), DeviceState::Absent},
        {pty.path(), DeviceState::Free},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceLook(c.device, {scratch.path()}).state(), c.state) << c.device;
    }
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"plain-file"});
}

TEST(LockFileNameTest, NamesTheDeviceBelowDevAsQtDoes)
{
    EXPECT_EQ(LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(LockFileName("/dev/ttyS7"), "LCK..ttyS7");
    EXPECT_EQ(LockFileName("/dev/pts/3"), "LCK..pts_3");
    EXPECT_EQ(LockFileName("/dev/serial/by-id/usb-x"), "LCK..serial_by-id_usb-x");
}

}  // namespace
}  // namespace corvanta
