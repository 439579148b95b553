#pragma once
// Another program on the same device, in a child process: it holds the device
// in one of the ways serial programs do, and reports what it sees of it.

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "tests/support/Fakes.h"

namespace corvanta::testing {

// The marks a holder leaves, any of them together.
enum class HoldWay : unsigned {
    PlainOpen = 0,  // opened, no mark at all
    LockFile = 1,   // LCK.. file with its pid, HDB style, as minicom writes it
    Flock = 2,
    Exclusive = 4,  // TIOCEXCL
};
constexpr HoldWay operator|(HoldWay a, HoldWay b)
{
    return static_cast<HoldWay>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(HoldWay way, HoldWay mark)
{
    return (static_cast<unsigned>(way) & static_cast<unsigned>(mark)) != 0;
}
// As this tool holds a device; a Qt program holds it by the lock file and
// TIOCEXCL.
constexpr HoldWay kAllMarks = HoldWay::LockFile | HoldWay::Flock | HoldWay::Exclusive;

// "LockFileExclusive", "PlainOpen": for test names.
std::string HoldWayName(HoldWay way);

// What the holder sees of its own descriptor.
struct HolderView {
    Bytes bytes;  // everything that waited for it
    int flags = 0;
    termios settings{};
    bool exclusive = false;
};

class HoldingProgram {
public:
    // Opens device with line settings of its own (9600, two stop bits) and
    // holds it by way; lockFile is where a LockFile holder writes.
    HoldingProgram(const std::string& device, HoldWay way, const std::string& lockFile);
    ~HoldingProgram();
    HoldingProgram(const HoldingProgram&) = delete;
    HoldingProgram& operator=(const HoldingProgram&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Reads what waits for it (at least `expected` bytes, given a second)
    // and reports its flags, line settings and exclusive flag.
    HolderView Look(std::size_t expected = 0);
    // Ends it with SIGKILL, as a crash would: every mark it made stays but
    // its flock, which the kernel drops with its descriptor.
    void Kill();

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int reports_ = -1;
    bool ready_ = false;
};

// What a second program finds on a device that this one holds.
struct MarksSeen {
    long lockFilePid = 0;   // the pid at the start of the lock file, 0 without one
    int openError = 0;      // errno of its open, 0 when it opened
    bool exclusive = false; // TIOCEXCL seen through its own descriptor
    bool flockTaken = false;
};
MarksSeen SeenByAnotherProcess(const std::string& device, const std::string& lockFile);

// A pid that no process has any more.
pid_t DeadPid();

}  // namespace corvanta::testing
