/*
 * Wraps the descriptor calls behind the line loop: a failing setup call throws with its errno,
 * while writing reports its outcome as a value, so a lost or stalled line is an ordinary result.
 */
#include "tools/encoder-sim/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvanta::sim {

void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void SetNonBlockingCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        ThrowErrno("fcntl");
    }
}

std::pair<int, int> OpenWakePipe()
{
    int fds[2];
    if (::pipe(fds) < 0) {
        ThrowErrno("pipe");
    }
    SetNonBlockingCloseOnExec(fds[0]);
    SetNonBlockingCloseOnExec(fds[1]);
    return {fds[0], fds[1]};
}

bool IsTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

WriteResult WriteAll(int fd, std::span<const std::uint8_t> bytes, int stallMs)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && !IsTransient(errno)) {
            return WriteResult::Failed;
        }
        // The descriptor is full or the write was interrupted. Each wait gets the whole stallMs
        // again, so a slow reader can stretch the total beyond it; an interrupted wait just leads
        // to another write.
        pollfd out{fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, stallMs);
        if (ready == 0) {
            return WriteResult::Stalled;
        }
        if (ready < 0 && errno != EINTR) {
            return WriteResult::Failed;
        }
    }
    return WriteResult::Written;
}

}  // namespace corvanta::sim
