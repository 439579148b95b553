#pragma once
// The marks by which serial programs on Linux keep out of each other's way:
// a lock file LCK..<name> holding the owner's pid as ASCII, flock on the
// device, and the terminal's exclusive flag (TIOCEXCL). A program that holds
// a device by none of these cannot be seen.

#include <QLockFile>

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
// made '_' (LCK..ttyUSB0, LCK..pts_3).
std::string LockFileName(std::string_view device);

// Starts reading the system's table of flocks on another thread, for the
// first look at a device made within the next second (the probe at start):
// the kernel makes a reader of the table wait some 20 ms, which then passes
// while the window is built instead of before it shows. Every other look
// reads it afresh.
void PrefetchFlocks();

enum class DeviceState {
    Free,      // there, and no other program marks it as held
    Absent,    // no device node, or no device behind it
    Held,      // another program holds it by a lock file, flock or TIOCEXCL
    Denied,    // this program may not open it
    Unusable,  // not a terminal, or failing in another way
};

// Looks at a device the way no opening does: a descriptor opened without
// becoming the controlling terminal or waiting for carrier, through which
// nothing is set, flushed or locked (only the kernel raises the modem lines of
// a port nobody else has open, and lowers them as the look closes). The
// descriptor stays open while the look lives, so an opening made meanwhile is
// not preceded by a last close (which would drop those lines again).
class DeviceLook {
public:
    // A look before an opening reads the table of flocks afresh: the one read
    // ahead at start may be up to a second old, and this look is what keeps
    // the opening from resetting another holder's line.
    enum class Flocks { ReadAhead, Fresh };
    DeviceLook(const std::string& device, const LockDirectories& directories, Flocks flocks = Flocks::ReadAhead);
    ~DeviceLook();
    DeviceLook(const DeviceLook&) = delete;
    DeviceLook& operator=(const DeviceLook&) = delete;

    DeviceState state() const { return state_; }

private:
    int fd_ = -1;
    DeviceState state_ = DeviceState::Absent;
};

// This program's lock file for a device it holds, so that other programs see
// the device busy.
class LockFileMark {
public:
    LockFileMark() = default;
    LockFileMark(const LockFileMark&) = delete;
    LockFileMark& operator=(const LockFileMark&) = delete;

    // Writes the lock file in the first writable directory, replacing a stale
    // one. True also when the file there already names this process (Qt's
    // own lock file for the same device), or when no directory is writable:
    // flock and TIOCEXCL then still mark the device.
    bool Take(const std::string& device, const LockDirectories& directories);
    void Release() { file_.reset(); }

private:
    std::unique_ptr<QLockFile> file_;
};

}  // namespace corvanta
