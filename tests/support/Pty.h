#pragma once
// A pseudo-terminal for tests: the tool opens the slave by path, the test
// plays the device on the master.

#include <termios.h>

#include <string>

#include "serial/PortMapping.h"
#include "tests/support/Fakes.h"

namespace corvanta::testing {

class Pty {
public:
    // Raw from the start, as a line left by an earlier program; no echo. The
    // master does not block.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    // COM1 is this pseudo-terminal; no other number stands for a device.
    PortMapper Mapper() const;
    termios Termios() const;

    void Send(const Bytes& bytes);
    // Waits, a second at most, until count bytes sent wait on the tool's side.
    bool AwaitQueued(std::size_t count) const;
    // Whatever the tool has written so far, kept across calls.
    Bytes& Collect();
    // Reads what waits on the master now, without keeping it.
    Bytes ReadAvailable();
    // The device side goes away.
    void CloseFarSide();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    Bytes received_;
};

}  // namespace corvanta::testing
