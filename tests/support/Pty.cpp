/*
 * Holds both ends of a pseudo-terminal so that serial code can run on a tty without hardware.
 * Bytes sent on the master wait as input on the slave, and what is written to the slave path comes
 * back through the master. The slave stays open here for the object's life, so the line and its
 * settings outlast an open and close by the code under test.
 */
#include "tests/support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace corvanta::testing {

Pty::Pty()
{
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    path_ = ::ttyname(slave_);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty()
{
    // Does nothing when a test has already closed the master, so the descriptor is not closed
    // twice.
    CloseFarSide();
    ::close(slave_);
}

PortMapper Pty::Mapper() const
{
    return [path = path_](std::int16_t n) { return n == 1 ? path : std::string{}; };
}

termios Pty::Termios() const
{
    termios tio{};
    ::tcgetattr(slave_, &tio);
    return tio;
}

void Pty::Send(const Bytes& bytes)
{
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool Pty::AwaitQueued(std::size_t count) const
{
    // The kernel hands bytes from the master to the slave's queue a little later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < deadline) {
        int queued = 0;
        if (::ioctl(slave_, TIOCINQ, &queued) == 0 && static_cast<std::size_t>(queued) >= count) {
            return true;
        }
        pollfd in{slave_, POLLIN, 0};
        ::poll(&in, 1, 1);
    }
    return false;
}

Bytes Pty::ReadAvailable()
{
    Bytes out;
    std::uint8_t chunk[512];
    ssize_t n = 0;
    // The non-blocking master makes read return -1 once drained, which ends the loop; after
    // CloseFarSide the loop is skipped.
    while (master_ >= 0 && (n = ::read(master_, chunk, sizeof chunk)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
    }
    return out;
}

Bytes& Pty::Collect()
{
    const Bytes more = ReadAvailable();
    received_.insert(received_.end(), more.begin(), more.end());
    return received_;
}

void Pty::CloseFarSide()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

}  // namespace corvanta::testing
