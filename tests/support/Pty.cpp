#include "tests/support/Pty.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

Bytes Pty::ReadAvailable()
{
    Bytes out;
    std::uint8_t chunk[512];
    ssize_t n = 0;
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
