#pragma once
// The marks by which serial programs on Linux keep out of each other's way:
// a lock file LCK..<name> holding the owner's pid as ASCII, flock on the
// device, and the terminal's exclusive flag (TIOCEXCL). A program that holds
// a device by none of these cannot be seen.

#include <QLockFile>

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

using LockDirectories = std::vector<std::string>;

// Where minicom, CuteCom and Qt look for lock files; on Debian the second is
// a link to the first.
inline LockDirectories DefaultLockDirectories()
{
    return {"/run/lock", "/var/lock"};
}

// The name Qt gives a device's lock file: the path below /dev with every '/'
// made '_' (LCK..ttyUSB0, LCK..pts_3). The path is taken as given; the looks
// and the lock file below resolve it first.
std::string LockFileName(std::string_view device);

// The device a path stands for, links and ".." resolved (/dev/serial/by-id/…
// to /dev/ttyUSB0); the path as given when it cannot be resolved.
std::string RealDevicePath(const std::string& device);

// Starts reading the system's table of flocks on another thread, for the
// first look at a device made within the next second (the probe at start):
// the kernel makes a reader of the table wait some 20 ms, which then passes
// while the window is built instead of before it shows. Every other look
// reads it afresh. The result is ready once the table has been read.
std::shared_future<std::string> PrefetchFlocks();

enum class DeviceState {
    Free,      // there, and no other program marks it as held
    Absent,    // no device node, or no device behind it
    Held,      // another program holds it by a lock file, flock or TIOCEXCL
    Denied,    // this program may not open it
    Unusable,  // not a terminal, or failing in another way
};

// The mark by which another program holds a device, the first found in this
// order.
enum class HeldMark {
    None,
    LockFile,     // a lock file naming a live process
    OddLockFile,  // a lock file whose owner cannot be known (see LockFileOddity)
    Flock,
    Exclusive,    // TIOCEXCL
};

// Why a lock file's owner cannot be known. Such a file counts as held: it is
// never opened where opening could block or read without end.
enum class LockFileOddity {
    None,
    NotAFile,    // a FIFO, device node, directory, socket or link
    TooLarge,    // more than a lock file ever holds
    Unreadable,
    NoPid,       // empty, or no number at its start: its owner may be writing it
};

// Looks at a device the way no opening does: a descriptor opened without
// becoming the controlling terminal or waiting for carrier, through which
// nothing is set, flushed or locked (only the kernel raises the modem lines of
// a port nobody else has open, and lowers them as the look closes). The
// descriptor stays open while the look lives, so an opening made meanwhile is
// not preceded by a last close (which would drop those lines again).
//
// The device is judged by its real node: a link (/dev/serial/by-id/...) or a
// path through ".." is resolved, and the lock files of both the real name and
// the name given count.
//
// TIOCEXCL has no owner, and one left by a holder that was killed stays on
// the terminal while any other program keeps it open. It is taken for such a
// leftover, and does not count, when nothing else marks the device: no flock,
// no lock file that counts, and a stale lock file (its pid dead) that tells
// the flag's setter is gone. Without that stale file the flag stands: a live
// program may hold a port by the flag alone (ModemManager does).
class DeviceLook {
public:
    // A look before an opening tries the flock itself for a moment, as the
    // opening is about to take it anyway (the table read ahead at start may
    // be up to a second old, reading it afresh makes the reader wait some
    // 20 ms, and this look is what keeps the opening from resetting another
    // holder's line), and clears a dead holder's TIOCEXCL. The probe's look
    // takes no lock: it only asks the table.
    enum class Flocks { ReadAhead, Fresh };
    DeviceLook(const std::string& device, const LockDirectories& directories, Flocks flocks = Flocks::ReadAhead);
    ~DeviceLook();
    DeviceLook(const DeviceLook&) = delete;
    DeviceLook& operator=(const DeviceLook&) = delete;

    DeviceState state() const { return state_; }
    // None unless the state is Held.
    HeldMark heldBy() const { return heldBy_; }
    // For LockFile and OddLockFile: the file that holds the device.
    const std::string& lockFile() const { return lockFile_; }
    // For LockFile, the live pid it names.
    long owner() const { return owner_; }
    // For OddLockFile, why its owner is unknown.
    LockFileOddity oddity() const { return oddity_; }

private:
    void Hold(HeldMark mark);

    int fd_ = -1;
    DeviceState state_ = DeviceState::Absent;
    HeldMark heldBy_ = HeldMark::None;
    std::string lockFile_;
    long owner_ = 0;
    LockFileOddity oddity_ = LockFileOddity::None;
};

// This program's lock file for a device it holds, so that other programs see
// the device busy.
class LockFileMark {
public:
    LockFileMark() = default;
    LockFileMark(const LockFileMark&) = delete;
    LockFileMark& operator=(const LockFileMark&) = delete;

    // Writes the lock file of the real device (a link resolved), as other
    // serial programs name it, in the first writable directory, replacing a
    // stale one. True also when the file there already names this process
    // (Qt's own lock file for the same device), or when no directory is
    // writable: flock and TIOCEXCL then still mark the device.
    bool Take(const std::string& device, const LockDirectories& directories);
    void Release() { file_.reset(); }

private:
    std::unique_ptr<QLockFile> file_;
};

}  // namespace corvanta
