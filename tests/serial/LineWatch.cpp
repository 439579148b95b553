#include "tests/serial/LineWatch.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace corvanta::testing {

LineWatch::LineWatch(const Pty& pty) : master_(pty.master())
{
    // The master's termios calls act on the slave's settings. EXTPROC goes on
    // before packet mode, which then starts with no event.
    termios tio{};
    ::tcgetattr(master_, &tio);
    tio.c_lflag |= EXTPROC;
    ::tcsetattr(master_, TCSANOW, &tio);
    int on = 1;
    ::ioctl(master_, TIOCPKT, &on);
}

LineWatch::~LineWatch()
{
    int off = 0;
    ::ioctl(master_, TIOCPKT, &off);
}

int LineWatch::Events()
{
    // Each read is one packet: a status byte, then data only when it is 0.
    int events = 0;
    unsigned char packet[512];
    while (::read(master_, packet, sizeof packet) > 0) {
        events |= packet[0];
    }
    return events;
}

}  // namespace corvanta::testing
