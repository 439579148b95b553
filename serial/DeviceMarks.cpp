#include "serial/DeviceMarks.h"

#include <QCoreApplication>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>

namespace corvanta {

namespace {

// Lock files hold a pid and a few short lines (Qt adds its program and host);
// anything longer is not one.
constexpr off_t kMaxLockFileSize = 4096;

struct LockFileSeen {
    enum State { None, Stale, Live, Odd } state = None;
    long pid = 0;
    LockFileOddity oddity = LockFileOddity::None;
};

LockFileSeen Odd(LockFileOddity oddity)
{
    return {LockFileSeen::Odd, 0, oddity};
}

LockFileOddity OddityOf(const struct stat& file)
{
    if (!S_ISREG(file.st_mode)) {
        return LockFileOddity::NotAFile;
    }
    return file.st_size > kMaxLockFileSize ? LockFileOddity::TooLarge : LockFileOddity::None;
}

// A lock file counts while the pid at its start names a live process; one
// that cannot be read or names no pid counts too (its owner may be writing
// it), as minicom treats it. HDB UUCP files right-align the pid in ten
// characters, Qt's write it plainly: blanks before it are skipped. Anyone may
// put anything under the name: only a small regular file is read, and it is
// opened so that nothing can block (lstat first, so that no device or FIFO is
// opened at all; O_NONBLOCK and fstat for one swapped in between).
LockFileSeen InspectLockFile(const std::string& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
        return errno == ENOENT ? LockFileSeen{} : Odd(LockFileOddity::Unreadable);
    }
    if (const LockFileOddity oddity = OddityOf(file); oddity != LockFileOddity::None) {
        return Odd(oddity);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? LockFileSeen{} : Odd(LockFileOddity::Unreadable);
    }
    char text[32];
    ssize_t length = -1;
    LockFileOddity oddity = LockFileOddity::Unreadable;
    if (::fstat(fd, &file) == 0) {
        oddity = OddityOf(file);
        if (oddity == LockFileOddity::None) {
            length = ::read(fd, text, sizeof text);
        }
    }
    ::close(fd);
    if (length < 0) {
        return Odd(oddity == LockFileOddity::None ? LockFileOddity::Unreadable : oddity);
    }
    long pid = 0;
    int digits = 0;
    for (ssize_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9' && digits < 10) {
            pid = pid * 10 + (c - '0');
            ++digits;
        } else if (digits > 0 || (c != ' ' && c != '\t')) {
            break;
        }
    }
    // kill() with pid 0 or below would ask about whole process groups.
    if (pid <= 0) {
        return Odd(LockFileOddity::NoPid);
    }
    const bool alive = ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    return {alive ? LockFileSeen::Live : LockFileSeen::Stale, pid, LockFileOddity::None};
}

// The real path of a device: links and ".." resolved. Empty, with errno set,
// when there is none.
std::string RealPath(const std::string& device)
{
    char* real = ::realpath(device.c_str(), nullptr);
    if (real == nullptr) {
        return {};
    }
    std::string path = real;
    std::free(real);
    return path;
}

// The lock file names that count for a device: its real one, and the one of
// the path given where that differs (a program opened it by the same link).
std::vector<std::string> LockFileNames(const std::string& real, const std::string& given)
{
    std::vector<std::string> names{LockFileName(real)};
    if (std::string other = LockFileName(given); other != names.front()) {
        names.push_back(std::move(other));
    }
    return names;
}

bool IsExclusive([[maybe_unused]] int fd)
{
#if defined(TIOCGEXCL)
    // Asked rather than inferred from the open: root opens past the flag.
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    return false;
#endif
}

bool ClearExclusive([[maybe_unused]] int fd)
{
#if defined(TIOCNXCL)
    return ::ioctl(fd, TIOCNXCL) == 0;
#else
    return false;
#endif
}

#if defined(__linux__)
// The FLOCK lines of /proc/locks, which names each locked file by its file
// system's device and its inode. Reading it takes no lock, so no other
// program's flock can fail because of the look; but the kernel lets an RCU
// grace period pass before it lists the locks, some 15 to 25 ms of waiting.
std::string ReadFlocks()
{
    std::ifstream locks("/proc/locks");
    std::string flocks;
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find(" FLOCK ") != std::string::npos) {
            flocks += line;
            flocks += '\n';
        }
    }
    return flocks;
}

// A table read ahead by PrefetchFlocks, for one look within the next second.
struct PrefetchedFlocks {
    static constexpr std::chrono::seconds kLife{1};
    std::mutex mutex;
    std::shared_future<std::string> table;
    std::chrono::steady_clock::time_point started;
};

PrefetchedFlocks& Prefetched()
{
    static PrefetchedFlocks prefetched;
    return prefetched;
}

std::string ReadAheadFlocks()
{
    PrefetchedFlocks& prefetched = Prefetched();
    std::shared_future<std::string> table;
    {
        const std::lock_guard<std::mutex> lock(prefetched.mutex);
        if (std::chrono::steady_clock::now() - prefetched.started < PrefetchedFlocks::kLife) {
            table = prefetched.table;
        }
        prefetched.table = {};
    }
    return table.valid() ? table.get() : ReadFlocks();
}
#endif

bool IsFlocked([[maybe_unused]] int fd, [[maybe_unused]] const struct stat& node,
               [[maybe_unused]] DeviceLook::Flocks flocks)
{
#if defined(__linux__)
    // An opening is about to take the flock itself: trying it for a moment
    // tells the same as the table, without the wait the table costs.
    // Where the look could not open the device (another's TIOCEXCL, for a
    // user other than root), only the table can tell.
    if (flocks == DeviceLook::Flocks::Fresh && fd >= 0) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return errno == EWOULDBLOCK;
        }
        ::flock(fd, LOCK_UN);
        return false;
    }
    // Without /proc the opening's own flock still refuses.
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(node.st_dev), ::minor(node.st_dev),
                  static_cast<unsigned long>(node.st_ino));
    const std::string table = ReadAheadFlocks();
    return table.find(id) != std::string::npos;
#else
    // Elsewhere a flock shows only by trying one, for a moment.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    ::flock(fd, LOCK_UN);
    return false;
#endif
}

// What a failed open of the device says about it.
DeviceState StateOfFailedOpen(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO:  // a serial node without a UART behind it, a pseudo-terminal without its master
        return DeviceState::Absent;
    case EACCES:
    case EPERM:
        return DeviceState::Denied;
    default:
        return DeviceState::Unusable;
    }
}

}  // namespace

std::shared_future<std::string> PrefetchFlocks()
{
#if defined(__linux__)
    PrefetchedFlocks& prefetched = Prefetched();
    const std::lock_guard<std::mutex> lock(prefetched.mutex);
    prefetched.started = std::chrono::steady_clock::now();
    prefetched.table = std::async(std::launch::async, ReadFlocks).share();
    return prefetched.table;
#else
    std::promise<std::string> none;
    none.set_value({});
    return none.get_future().share();
#endif
}

std::string RealDevicePath(const std::string& device)
{
    const std::string real = RealPath(device);
    return real.empty() ? device : real;
}

std::string LockFileName(std::string_view device)
{
    constexpr std::string_view kDeviceDirectory = "/dev/";
    if (device.starts_with(kDeviceDirectory)) {
        device.remove_prefix(kDeviceDirectory.size());
    }
    std::string name(device);
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

DeviceLook::DeviceLook(const std::string& device, const LockDirectories& directories, Flocks flocks)
{
    // A node that is not there costs one stat: no lock file is made for it.
    struct stat node {};
    if (::stat(device.c_str(), &node) != 0) {
        state_ = errno == ENOENT || errno == ENOTDIR ? DeviceState::Absent
                 : errno == EACCES                   ? DeviceState::Denied
                                                     : DeviceState::Unusable;
        return;
    }
    if (!S_ISCHR(node.st_mode)) {
        state_ = DeviceState::Unusable;
        return;
    }
    const std::string real = RealPath(device);
    if (real.empty()) {
        state_ = errno == EACCES ? DeviceState::Denied : DeviceState::Absent;  // else gone since the stat
        return;
    }
    bool stale = false;
    for (const std::string& directory : directories) {
        for (const std::string& name : LockFileNames(real, device)) {
            const std::string path = directory + "/" + name;
            const LockFileSeen seen = InspectLockFile(path);
            if (seen.state == LockFileSeen::Live || seen.state == LockFileSeen::Odd) {
                lockFile_ = path;
                owner_ = seen.pid;
                oddity_ = seen.oddity;
                Hold(seen.state == LockFileSeen::Live ? HeldMark::LockFile : HeldMark::OddLockFile);
                return;
            }
            stale = stale || seen.state == LockFileSeen::Stale;
        }
    }
    // No controlling terminal, no wait for carrier; the descriptor only asks.
    fd_ = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        // TIOCEXCL, which only a process that may open past it could clear.
        // A flock shows without a descriptor (on Linux), and comes first.
        if (errno == EBUSY) {
            Hold(IsFlocked(fd_, node, flocks) ? HeldMark::Flock : HeldMark::Exclusive);
        } else {
            state_ = StateOfFailedOpen(errno);
        }
        return;
    }
    if (::isatty(fd_) == 0) {
        state_ = DeviceState::Unusable;
        return;
    }
    const bool exclusive = IsExclusive(fd_);
    if (IsFlocked(fd_, node, flocks)) {
        Hold(HeldMark::Flock);
    } else if (exclusive && !(stale && (flocks == Flocks::ReadAhead || ClearExclusive(fd_)))) {
        Hold(HeldMark::Exclusive);
    } else {
        state_ = DeviceState::Free;
    }
}

void DeviceLook::Hold(HeldMark mark)
{
    state_ = DeviceState::Held;
    heldBy_ = mark;
}

DeviceLook::~DeviceLook()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LockFileMark::Take(const std::string& device, const LockDirectories& directories)
{
    Release();
    const auto directory = std::find_if(directories.begin(), directories.end(), [](const std::string& d) {
        return ::access(d.c_str(), W_OK | X_OK) == 0;
    });
    if (directory == directories.end()) {
        return true;
    }
    const std::string real = RealPath(device);
    if (real.empty()) {
        return false;
    }
    const std::string path = *directory + "/" + LockFileName(real);
    const LockFileSeen seen = InspectLockFile(path);
    switch (seen.state) {
    case LockFileSeen::None:
        break;
    case LockFileSeen::Stale:
        // QLockFile would keep a stale file whose pid it cannot read (HDB's blanks).
        ::unlink(path.c_str());
        break;
    case LockFileSeen::Live:
        return seen.pid == QCoreApplication::applicationPid();
    case LockFileSeen::Odd:
        // Never handed to QLockFile, which would open and read it.
        return false;
    }
    auto file = std::make_unique<QLockFile>(QString::fromStdString(path));
    // A live lock of another program was refused before this point; the age
    // of a file says nothing about whether its owner still runs.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        file_ = std::move(file);
        return true;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    return file->error() == QLockFile::LockFailedError && file->getLockInfo(&pid, &host, &application) &&
           pid == QCoreApplication::applicationPid();
}

}  // namespace corvanta
