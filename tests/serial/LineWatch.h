#pragma once
// Whether anyone set a pseudo-terminal's line settings or flushed its queues,
// even where the settings were put back at once (Qt's close restores the ones
// its open found). The master in packet mode is told of both: of a flush
// always, of a tcsetattr while the line has EXTPROC set.

#include "tests/support/Pty.h"

namespace corvanta::testing {

class LineWatch {
public:
    // Watches from now on; settings made before it do not count.
    explicit LineWatch(const Pty& pty);
    ~LineWatch();
    LineWatch(const LineWatch&) = delete;
    LineWatch& operator=(const LineWatch&) = delete;

    // TIOCPKT_IOCTL (settings), TIOCPKT_FLUSHREAD and TIOCPKT_FLUSHWRITE seen
    // since the last call; 0 for none. Bytes written meanwhile are dropped.
    int Events();

private:
    int master_;
};

}  // namespace corvanta::testing
