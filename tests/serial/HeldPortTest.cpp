// The probe and the opening against other programs on the same device: lock
// files, flock and TIOCEXCL, each held by a second process on a real
// pseudo-terminal.

#include <gtest/gtest.h>

#include <QLockFile>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/DeviceMarks.h"
#include "serial/QtSerialPort.h"
#include "serial/SerialLink.h"
#include "tests/serial/LineWatch.h"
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
using testing::kAllMarks;
using testing::LineWatch;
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
            std::remove((path_ + "/" + name).c_str());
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

// /dev/pts/7 -> LCK..pts_7, /tmp/x -> LCK.._tmp_x: written out here rather
// than taken from the tool.
std::string LockNameOf(const std::string& path)
{
    std::string name = path.starts_with("/dev/") ? path.substr(std::string("/dev/").size()) : path;
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

std::string PtyLockName(const Pty& pty)
{
    return LockNameOf(pty.path());
}

std::string HdbLockText(long pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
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
    HeldMark mark;  // a plain open leaves none: the tool cannot know
    PortError error;
};

class OtherHolderTest : public HeldPortTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(OtherHolderTest, ProbeAndOpeningLeaveTheHolderAsItWas)
{
    const HoldCase& c = GetParam();
    HoldingProgram other(pty.path(), c.way, LockFile());
    ASSERT_TRUE(other.ready());
    LineWatch watch(pty);
    const HolderView before = other.Look();
    ASSERT_EQ(before.exclusive, c.way == HoldWay::Exclusive);
    const Bytes waiting = HexBytes("AA 00 FF 55 13 11");
    pty.Send(waiting);
    ASSERT_TRUE(pty.AwaitQueued(waiting.size()));
    const std::vector<std::string> marksBefore = locks.Entries();

    EXPECT_EQ(DeviceLook(pty.path(), {locks.path()}).heldBy(), c.mark);
    const bool listed = c.mark == HeldMark::None;
    EXPECT_EQ(link.ProbePorts(), listed ? kListed : kNothingListed);
    if (!listed) {
        EXPECT_EQ(Open(), c.error);
        EXPECT_FALSE(port.IsOpen());
    }

    const HolderView after = other.Look(waiting.size());
    EXPECT_EQ(ToHex(after.bytes), ToHex(waiting));
    ExpectSameView(before, after);
    EXPECT_EQ(watch.Events(), 0);
    EXPECT_EQ(locks.Entries(), marksBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, OtherHolderTest,
                         ::testing::Values(HoldCase{HoldWay::PlainOpen, HeldMark::None, PortError::None},
                                           HoldCase{HoldWay::LockFile, HeldMark::LockFile, PortError::HeldByLockFile},
                                           HoldCase{HoldWay::Flock, HeldMark::Flock, PortError::HeldByFlock},
                                           HoldCase{HoldWay::Exclusive, HeldMark::Exclusive,
                                                    PortError::HeldExclusive}),
                         [](const auto& info) { return testing::HoldWayName(info.param.way); });

// --- Lock files left by other programs ----------------------------------------

struct LockFileCase {
    const char* name;
    const char* format;  // printf format for the owner's pid; "" and text without one too
    bool ownerDead;
    HeldMark mark;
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

    {
        const DeviceLook look(pty.path(), {locks.path()});
        EXPECT_EQ(look.heldBy(), c.mark);
        EXPECT_EQ(look.owner(), c.mark == HeldMark::LockFile ? owner : 0);
    }
    const bool held = c.mark != HeldMark::None;
    EXPECT_EQ(link.ProbePorts(), held ? kNothingListed : kListed);

    const PortError opened = Open();
    if (held) {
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
    ::testing::Values(LockFileCase{"HdbLive", "%10ld\n", false, HeldMark::LockFile},
                      LockFileCase{"QtLive", "%ld\nencoder-tool\nhost\n", false, HeldMark::LockFile},
                      LockFileCase{"HdbStale", "%10ld\n", true, HeldMark::None},
                      LockFileCase{"QtStale", "%ld\nencoder-tool\nhost\n", true, HeldMark::None},
                      LockFileCase{"Empty", "", false, HeldMark::OddLockFile},
                      LockFileCase{"NoPid", "busy\n", false, HeldMark::OddLockFile}),
    [](const auto& info) { return info.param.name; });

// --- Whatever sits under a lock file's name -------------------------------------

struct OddCase {
    const char* name;
    LockFileOddity oddity;
    // Makes it at path; false (errno set) where this process may not.
    bool (*make)(const std::string& path, const Pty& pty);
};

class OddLockFileTest : public HeldPortTest, public ::testing::WithParamInterface<OddCase> {
protected:
    // Lets a look stuck in opening a FIFO go on: a writer comes and goes.
    void Release()
    {
        const int writer = ::open(LockFile().c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
};

TEST_P(OddLockFileTest, CountsAsHeldWithoutBlocking)
{
    const OddCase& c = GetParam();
    if (!c.make(LockFile(), pty)) {
        GTEST_SKIP() << "cannot make it here: " << std::strerror(errno);
    }
    struct Seen {
        HeldMark mark;
        LockFileOddity oddity;
        std::string lockFile;
    };
    auto look = std::async(std::launch::async, [this] {
        const DeviceLook look(pty.path(), {locks.path()});
        return Seen{look.heldBy(), look.oddity(), look.lockFile()};
    });
    if (look.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        Release();
        look.wait();
        FAIL() << "the look blocked on the lock file";
    }
    const Seen seen = look.get();
    EXPECT_EQ(seen.mark, HeldMark::OddLockFile);
    EXPECT_EQ(seen.oddity, c.oddity);
    EXPECT_EQ(seen.lockFile, LockFile());

    EXPECT_EQ(link.ProbePorts(), kNothingListed);
    EXPECT_EQ(Open(), PortError::HeldByOddLockFile);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(locks.Entries(), std::vector<std::string>{PtyLockName(pty)});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddLockFileTest,
    ::testing::Values(
        OddCase{"Fifo", LockFileOddity::NotAFile,
                [](const std::string& path, const Pty&) { return ::mkfifo(path.c_str(), 0644) == 0; }},
        // A node of the terminal itself, never opened: this one would refuse
        // (a pseudo-terminal opens only from /dev/pts), a serial port's would
        // raise its lines.
        OddCase{"DeviceNode", LockFileOddity::NotAFile,
                [](const std::string& path, const Pty& pty) {
                    struct stat node {};
                    return ::stat(pty.path().c_str(), &node) == 0 &&
                           ::mknod(path.c_str(), S_IFCHR | 0600, node.st_rdev) == 0;
                }},
        OddCase{"Directory", LockFileOddity::NotAFile,
                [](const std::string& path, const Pty&) { return ::mkdir(path.c_str(), 0755) == 0; }},
        // A dead pid at its head, as a stale file has, then 100 MB of nothing.
        OddCase{"Oversized", LockFileOddity::TooLarge,
                [](const std::string& path, const Pty&) {
                    WriteFile(path, HdbLockText(DeadPid()));
                    return ::truncate(path.c_str(), 100L << 20) == 0;
                }}),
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

// The read-ahead serves the probe at start; an opening soon after must still
// see a flock taken since, or Qt's open would reset the holder's line.
TEST_F(HeldPortTest, AnOpeningSeesAFlockTakenAfterTheReadAhead)
{
    PrefetchFlocks().wait();
    HoldingProgram other(pty.path(), HoldWay::Flock, LockFile());
    ASSERT_TRUE(other.ready());
    LineWatch watch(pty);

    EXPECT_NE(Open(), PortError::None);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(watch.Events(), 0);
}

// --- A port given by a link or a path through ".." ------------------------------

enum class Given { Link, DotDot };
enum class LockOn { Nothing, RealName, GivenName };

struct PathCase {
    const char* name;
    Given given;
    LockOn lockOn;  // another program's live lock file
    bool opens;
};

class PathTest : public HeldPortTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, IsJudgedAndHeldByTheRealDevice)
{
    const PathCase& c = GetParam();
    TempDirectory links;
    std::string path = links.path() + "/usb-Encoder_RS485-if00-port0";
    if (c.given == Given::Link) {
        ASSERT_EQ(::symlink(pty.path().c_str(), path.c_str()), 0);
    } else {
        // /dev/pts/7 -> /dev/pts/../pts/7
        const std::size_t slash = pty.path().rfind('/');
        path = pty.path().substr(0, slash) + "/../pts" + pty.path().substr(slash);
    }
    if (c.lockOn != LockOn::Nothing) {
        const std::string name = c.lockOn == LockOn::RealName ? PtyLockName(pty) : LockNameOf(path);
        WriteFile(locks.path() + "/" + name, HdbLockText(::getppid()));
    }
    const std::vector<std::string> marksBefore = locks.Entries();
    EXPECT_EQ(port.Probe(path) == PortError::None, c.opens);
    ASSERT_EQ(port.Open(path, LineSettings{}) == PortError::None, c.opens);
    if (!c.opens) {
        EXPECT_EQ(locks.Entries(), marksBefore);
        return;
    }
    EXPECT_EQ(locks.Entries(), std::vector<std::string>{PtyLockName(pty)});
    EXPECT_EQ(LeadingPid(ReadFile(LockFile())), ::getpid());
    ASSERT_TRUE(port.Close());
    EXPECT_TRUE(locks.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, PathTest,
                         ::testing::Values(PathCase{"LinkFree", Given::Link, LockOn::Nothing, true},
                                           PathCase{"LinkLockedOnRealName", Given::Link, LockOn::RealName, false},
                                           PathCase{"LinkLockedOnLinkName", Given::Link, LockOn::GivenName, false},
                                           PathCase{"DotDotFree", Given::DotDot, LockOn::Nothing, true},
                                           PathCase{"DotDotLockedOnRealName", Given::DotDot, LockOn::RealName, false}),
                         [](const auto& info) { return info.param.name; });

// --- After a holder was killed ---------------------------------------------------

struct EndCase {
    const char* name;
    HoldWay way;
    bool killed;
    HoldWay keeperWay;  // of the program that keeps the terminal open meanwhile
    bool opens;
};

class HolderEndTest : public HeldPortTest, public ::testing::WithParamInterface<EndCase> {};

// TIOCEXCL has no owner and outlives a killed holder while anyone keeps the
// terminal open. It goes only where its setter's stale lock file tells that
// the setter is gone and nothing else marks the port.
TEST_P(HolderEndTest, LeftoverExclusiveFlagGoesOnlyWithAStaleLockFile)
{
    const EndCase& c = GetParam();
    HoldingProgram keeper(pty.path(), c.keeperWay, "");
    HoldingProgram holder(pty.path(), c.way, LockFile());
    ASSERT_TRUE(keeper.ready());
    ASSERT_TRUE(holder.ready());
    if (c.killed) {
        holder.Kill();
    }
    ASSERT_TRUE(keeper.Look().exclusive);
    if (const int past = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); past >= 0) {
        ::close(past);
    } else if (c.opens) {
        GTEST_SKIP() << "only a process with CAP_SYS_ADMIN opens past TIOCEXCL to clear it";
    }
    const std::vector<std::string> marksBefore = locks.Entries();

    EXPECT_EQ(link.ProbePorts(), c.opens ? kListed : kNothingListed);
    EXPECT_TRUE(keeper.Look().exclusive) << "the probe changes nothing";

    ASSERT_EQ(Open() == PortError::None, c.opens);
    if (!c.opens) {
        EXPECT_TRUE(keeper.Look().exclusive);
        EXPECT_EQ(locks.Entries(), marksBefore);
        return;
    }
    EXPECT_EQ(LeadingPid(ReadFile(LockFile())), ::getpid());
    ASSERT_TRUE(link.ClosePort());
    EXPECT_FALSE(keeper.Look().exclusive);
    EXPECT_FALSE(Exists(LockFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HolderEndTest,
    ::testing::Values(EndCase{"ThisToolKilled", kAllMarks, true, HoldWay::PlainOpen, true},
                      EndCase{"QtProgramKilled", HoldWay::LockFile | HoldWay::Exclusive, true, HoldWay::PlainOpen, true},
                      EndCase{"QtProgramKilledWhileAnotherFlocks", HoldWay::LockFile | HoldWay::Exclusive, true,
                              HoldWay::Flock, false},
                      EndCase{"QtProgramRunning", HoldWay::LockFile | HoldWay::Exclusive, false, HoldWay::PlainOpen,
                              false},
                      EndCase{"FlockAndFlagRunning", HoldWay::Flock | HoldWay::Exclusive, false, HoldWay::PlainOpen,
                              false},
                      // The flag may be a running program's only mark (ModemManager's).
                      EndCase{"FlagWithoutLockFile", HoldWay::Exclusive, true, HoldWay::PlainOpen, false}),
    [](const auto& info) { return info.param.name; });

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
    // Opened through a link: Qt's file too names the real device.
    const std::string link = locks.path() + "/usb-encoder";
    ASSERT_EQ(::symlink(pty.path().c_str(), link.c_str()), 0);
    QtSerialPort shared{{qtDirectory}};
    ASSERT_EQ(shared.Open(link, LineSettings{}), PortError::None);
    const std::string lockFile = qtDirectory + "/" + PtyLockName(pty);
    EXPECT_EQ(LeadingPid(ReadFile(lockFile)), ::getpid());
    EXPECT_FALSE(Exists(qtDirectory + "/" + LockFileName(link)));
    EXPECT_NE(port.Open(pty.path(), LineSettings{}), PortError::None);

    ASSERT_TRUE(shared.Close());
    EXPECT_FALSE(Exists(lockFile));
}

// Another opener that takes the device between the look and Qt's opening.
class RacedPort : public QtSerialPort {
public:
    using QtSerialPort::QtSerialPort;
    std::function<void()> between;

private:
    void BetweenLookAndOpening() override { between(); }
};

// Qt refuses a device whose lock file it finds with the error it gives for a
// device this user may not open; a lock file written after the look is still
// a hold. Here another line of this program takes the device at that moment,
// by Qt's own lock file in /var/lock, where Qt looks first.
TEST_F(HeldPortTest, ALockFileWrittenAfterTheLookIsAHold)
{
    const std::string qtDirectory = "/var/lock";
    if (::access(qtDirectory.c_str(), W_OK | X_OK) != 0) {
        GTEST_SKIP() << qtDirectory << " is not writable here";
    }
    QLockFile other(QString::fromStdString(qtDirectory + "/" + PtyLockName(pty)));
    RacedPort raced{{qtDirectory}};
    raced.between = [&] { ASSERT_TRUE(other.tryLock(0)); };
    LineWatch watch(pty);

    EXPECT_EQ(raced.Open(pty.path(), LineSettings{}), PortError::HeldByLockFile);
    EXPECT_FALSE(raced.IsOpen());
    EXPECT_TRUE(other.isLocked());
    EXPECT_EQ(watch.Events(), 0);
}

// --- Looking at one device ------------------------------------------------------

// An opening in its place would set the line and flush it, even where it
// then put the settings back.
TEST_F(HeldPortTest, ProbeOfAFreePortSetsNothingAndLeavesNoFile)
{
    const Bytes waiting = HexBytes("AA 00 FF 55");
    pty.Send(waiting);
    ASSERT_TRUE(pty.AwaitQueued(waiting.size()));
    LineWatch watch(pty);

    EXPECT_EQ(link.ProbePorts(), kListed);
    EXPECT_TRUE(locks.Entries().empty());
    EXPECT_EQ(watch.Events(), 0);
    EXPECT_TRUE(pty.AwaitQueued(waiting.size()));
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
