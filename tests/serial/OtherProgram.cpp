/*
 * Forks children that act as a second program on a terminal device. A HoldingProgram child opens
 * and marks the device, sends one ready byte, then answers requests over two pipes: a byte count
 * comes in, one fixed-size Report goes back, until the command pipe reaches end of file.
 * SeenByAnotherProcess forks a child for a single look and gets one MarksSeen back. Parent and
 * child are copies of one process, so plain structs can cross the pipes as raw bytes.
 */
#include "tests/serial/OtherProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <utility>

// The children run only system calls between fork and _exit: the test
// process may have threads whose locks a child must not wait for.

namespace corvanta::testing {

namespace {

// Bounds the bytes in one report; anything beyond stays queued on the device for the next look.
constexpr std::size_t kMaxBytes = 512;

// Crosses the pipe whole, whatever count says, so the parent knows how much to read; only the
// first count bytes mean anything.
struct Report {
    int flags;
    termios settings;
    int exclusive;
    std::uint32_t count;
    std::uint8_t bytes[kMaxBytes];
};

// Repeats io (given the count done so far) until size bytes have gone
// through; false at end of file or on an error.
template <typename Io>
bool Fully(std::size_t size, Io io)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = io(done);
        // Interrupted before a byte moved: done is unchanged, so the same piece is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means end of file on a read; without this stop the loop would spin on a closed
        // pipe.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    return Fully(size, [&](std::size_t done) { return ::write(fd, p + done, size - done); });
}

bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    return Fully(size, [&](std::size_t done) { return ::read(fd, p + done, size - done); });
}

// A child keeps only the descriptors it was given: an inherited copy of the
// tool's port would share the tool's flock.
void CloseAllBut(std::initializer_list<int> keep)
{
    // Starts above the standard streams. This also drops inherited write ends of other holders'
    // command pipes, which would keep those holders from seeing end of file.
    for (int fd = 3; fd < 1024; ++fd) {
        bool kept = false;
        for (int k : keep) {
            kept = kept || k == fd;
        }
        if (!kept) {
            ::close(fd);
        }
    }
}

long MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// "      1234\n": the pid right-aligned in ten characters, as HDB UUCP lock files hold it.
void FormatHdbPid(long pid, char (&text)[11])
{
    // Fills from the right: 1234 puts '4' at index 9 and '1' at index 6, then pid is 0 and indexes
    // 5 to 0 become blanks. There is no terminating zero, so the text is written by its size.
    for (int i = 9; i >= 0; --i) {
        text[i] = pid > 0 ? static_cast<char>('0' + pid % 10) : ' ';
        pid /= 10;
    }
    text[10] = '\n';
}

// Skips blanks and stops at the first character that is no digit. A length of 0 or -1, from an
// empty file or a failed read, enters neither loop and gives 0.
long LeadingPid(const char* text, ssize_t length)
{
    long pid = 0;
    ssize_t i = 0;
    while (i < length && text[i] == ' ') {
        ++i;
    }
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid = pid * 10 + (text[i] - '0');
    }
    return pid;
}

bool WriteLockFile(const char* lockFile)
{
    // O_EXCL makes the open fail when the file already exists, so another holder's pid is not
    // overwritten; the holder then reports 'F'.
    const int lock = ::open(lockFile, O_WRONLY | O_CREAT | O_EXCL, 0644);
    char text[11];
    FormatHdbPid(::getpid(), text);
    const bool written = lock >= 0 && WriteAll(lock, text, sizeof text);
    ::close(lock);
    return written;
}

bool TakeHold(int fd, HoldWay way, const char* lockFile)
{
    termios own{};
    if (::tcgetattr(fd, &own) != 0) {
        return false;
    }
    ::cfsetispeed(&own, B9600);
    ::cfsetospeed(&own, B9600);
    own.c_cflag |= CSTOPB;
    if (::tcsetattr(fd, TCSANOW, &own) != 0) {
        return false;
    }
    // Marks are tried in this order, only those asked for, and the first failure skips the rest.
    return (!Has(way, HoldWay::LockFile) || WriteLockFile(lockFile)) &&
           (!Has(way, HoldWay::Flock) || ::flock(fd, LOCK_EX | LOCK_NB) == 0) &&
           (!Has(way, HoldWay::Exclusive) || ::ioctl(fd, TIOCEXCL) == 0);
}

// Reads until `expected` bytes have come or a second has passed, then
// whatever else is there.
void ReadWaiting(int fd, std::uint32_t expected, Report& report)
{
    const long deadline = MonotonicMs() + 1000;
    while (report.count < kMaxBytes) {
        const ssize_t n = ::read(fd, report.bytes + report.count, kMaxBytes - report.count);
        if (n > 0) {
            report.count += static_cast<std::uint32_t>(n);
            continue;
        }
        const long left = deadline - MonotonicMs();
        // The descriptor is non-blocking, so this point means nothing waits now. With expected 0
        // the first empty read ends the look; with more, the loop goes on until the count is
        // reached or the second is over.
        if (report.count >= expected || left <= 0) {
            return;
        }
        pollfd in{fd, POLLIN, 0};
        ::poll(&in, 1, static_cast<int>(left));
    }
}

[[noreturn]] void RunHolder(const char* device, HoldWay way, const char* lockFile, int commands, int reports)
{
    // The child's copies of the parent's pipe ends go too. If it kept the write end of commands,
    // the loop below would never see end of file.
    CloseAllBut({commands, reports});
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char ready = fd >= 0 && TakeHold(fd, way, lockFile) ? 'R' : 'F';
    WriteAll(reports, &ready, 1);
    std::uint32_t expected = 0;
    // Ends when the parent closes its command end; a holder that failed to take hold never enters
    // it.
    while (ready == 'R' && ReadAll(commands, &expected, sizeof expected)) {
        Report report{};
        ReadWaiting(fd, expected, report);
        report.flags = ::fcntl(fd, F_GETFL);
        ::tcgetattr(fd, &report.settings);
        ::ioctl(fd, TIOCGEXCL, &report.exclusive);
        WriteAll(reports, &report, sizeof report);
    }
    if (Has(way, HoldWay::LockFile)) {
        ::unlink(lockFile);
    }
    ::_exit(0);
}

}  // namespace

std::string HoldWayName(HoldWay way)
{
    // Words join in table order, so LockFile with Exclusive gives "LockFileExclusive". PlainOpen
    // is 0 and matches no mark, which leaves the name empty.
    std::string name;
    for (const auto& [mark, word] : {std::pair{HoldWay::LockFile, "LockFile"}, std::pair{HoldWay::Flock, "Flock"},
                                     std::pair{HoldWay::Exclusive, "Exclusive"}}) {
        if (Has(way, mark)) {
            name += word;
        }
    }
    return name.empty() ? "PlainOpen" : name;
}

HoldingProgram::HoldingProgram(const std::string& device, HoldWay way, const std::string& lockFile)
{
    int commands[2];
    int reports[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(reports, O_CLOEXEC) != 0) {
        ::close(commands[0]);
        ::close(commands[1]);
        return;
    }
    pid_ = ::fork();
    // RunHolder does not return, so everything below runs in the parent only.
    if (pid_ == 0) {
        RunHolder(device.c_str(), way, lockFile.c_str(), commands[0], reports[1]);
    }
    ::close(commands[0]);
    ::close(reports[1]);
    commands_ = commands[1];
    reports_ = reports[0];
    char ready = 0;
    // The parent has closed its copy of the write end, so a child that dies early ends this read
    // instead of hanging it.
    ready_ = pid_ > 0 && ReadAll(reports_, &ready, 1) && ready == 'R';
}

HoldingProgram::~HoldingProgram()
{
    ::close(commands_);
    ::close(reports_);
    // The command pipe must be closed before this wait, since its end of file is what lets the
    // child finish.
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
    }
}

void HoldingProgram::Kill()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Already reaped, so the destructor must not wait for this pid again.
        pid_ = -1;
    }
    // Keeps Look from writing to a pipe without a reader, which would raise SIGPIPE.
    ready_ = false;
}

HolderView HoldingProgram::Look(std::size_t expected)
{
    const auto count = static_cast<std::uint32_t>(expected);
    Report report{};
    if (!ready_ || !WriteAll(commands_, &count, sizeof count) || !ReadAll(reports_, &report, sizeof report)) {
        return {};
    }
    return {Bytes(report.bytes, report.bytes + report.count), report.flags, report.settings, report.exclusive != 0};
}

MarksSeen SeenByAnotherProcess(const std::string& device, const std::string& lockFile)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        CloseAllBut({out[1]});
        MarksSeen seen{};
        char text[32];
        const int lock = ::open(lockFile.c_str(), O_RDONLY);
        if (lock >= 0) {
            seen.lockFilePid = LeadingPid(text, ::read(lock, text, sizeof text));
            ::close(lock);
        }
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            // Saved at once, before another call can change errno.
            seen.openError = errno;
        } else {
            int exclusive = 0;
            seen.exclusive = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
            // A lock taken here goes with the close below, before the parent gets the answer.
            seen.flockTaken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
        }
        WriteAll(out[1], &seen, sizeof seen);
        ::_exit(0);
    }
    ::close(out[1]);
    MarksSeen seen{};
    const bool read = pid > 0 && ReadAll(out[0], &seen, sizeof seen);
    ::close(out[0]);
    if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    // The -1 values mark a failed look: the child itself reports neither a negative pid nor a
    // negative errno.
    return read ? seen : MarksSeen{-1, -1, false, false};
}

// The wait reaps the child, which frees its pid; the number stays unused until the kernel hands it
// out again.
pid_t DeadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

}  // namespace corvanta::testing
