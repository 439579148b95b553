#pragma once
// A TCP socket listening on the loopback, at a port the system picks; and
// one that leaves every new connection unanswered.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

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

// A listening socket whose queue of connections is full: the host takes no
// more, and a connection attempt gets no answer at all.
class FullListener {
public:
    FullListener() : listener_(ListenOnLoopback(0))
    {
        if (listener_.fd < 0) {
            return;
        }
        // Connect until one is left unanswered: that one shows the queue is full.
        for (int i = 0; i < 16 && !full_; ++i) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            clients_.push_back(client);
            if (::connect(client, reinterpret_cast<const sockaddr*>(&listener_.address), sizeof listener_.address) == 0) {
                continue;
            }
            pollfd connecting{client, POLLOUT, 0};
            full_ = errno == EINPROGRESS && ::poll(&connecting, 1, 200) == 0;
        }
    }
    ~FullListener()
    {
        for (const int fd : clients_) {
            ::close(fd);
        }
        if (listener_.fd >= 0) {
            ::close(listener_.fd);
        }
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool full() const { return full_; }
    std::uint16_t port() const { return listener_.port(); }

private:
    LoopbackListener listener_;
    std::vector<int> clients_;
    bool full_ = false;
};

}  // namespace corvanta::testing
