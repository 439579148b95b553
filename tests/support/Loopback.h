#pragma once
// A TCP socket listening on the loopback, at a port the system picks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace corvanta::testing {

struct LoopbackListener {
    int fd = -1;            // -1 when no socket could listen
    sockaddr_in address{};  // where it listens
    std::uint16_t port() const { return ntohs(address.sin_port); }  // 0 without a socket
};

inline LoopbackListener ListenOnLoopback(int backlog)
{
    LoopbackListener listener;
    listener.address.sin_family = AF_INET;
    listener.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* address = reinterpret_cast<sockaddr*>(&listener.address);
    socklen_t length = sizeof listener.address;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, address, length) == 0 && ::listen(fd, backlog) == 0 &&
        ::getsockname(fd, address, &length) == 0) {
        listener.fd = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
    return listener;
}

}  // namespace corvanta::testing
