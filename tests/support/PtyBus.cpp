/*
 * Joins pseudo-terminals into one bus: bytes written on one member reach the others but not their
 * writer. A thread polls the masters, reads what waits and forwards it under the mutex that also
 * guards injected bytes and the counts, so two pieces of traffic never interleave. The destructor
 * sets the stop flag, wakes the thread through a pipe and joins it before closing the pipe.
 */
#include "tests/support/PtyBus.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace corvanta::testing {

namespace {

// The master is non-blocking: a full queue is waited out.
void WriteAll(int fd, const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 10);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

PtyBus::PtyBus(std::size_t members) : written_(members, 0)
{
    if (members < 3) {
        throw std::invalid_argument("a bus has three members or more");
    }
    for (std::size_t i = 0; i < members; ++i) {
        members_.push_back(std::make_unique<Pty>());
    }
    // Must exist before the thread starts, since Run polls its reading end.
    if (::pipe(wake_) != 0) {
        throw std::runtime_error("pipe failed");
    }
    thread_ = std::thread([this] { Run(); });
}

PtyBus::~PtyBus()
{
    stop_ = true;
    const char byte = 0;
    // Without this byte the thread could sit in poll for up to 1000 ms before it sees the flag.
    static_cast<void>(::write(wake_[1], &byte, 1));
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::size_t PtyBus::written(std::size_t member) const
{
    const std::lock_guard lock(mutex_);
    return written_[member];
}

void PtyBus::Inject(const Bytes& bytes)
{
    const std::lock_guard lock(mutex_);
    for (const std::unique_ptr<Pty>& member : members_) {
        WriteAll(member->master(), bytes);
    }
}

void PtyBus::Forward(std::size_t from, const Bytes& bytes)
{
    const std::lock_guard lock(mutex_);
    // Counted once for the writer, however many members receive it; injected bytes are not
    // counted.
    written_[from] += bytes.size();
    for (std::size_t to = 0; to < members_.size(); ++to) {
        if (to != from) {
            WriteAll(members_[to]->master(), bytes);
        }
    }
}

void PtyBus::Run()
{
    std::vector<pollfd> fds;
    for (const std::unique_ptr<Pty>& member : members_) {
        fds.push_back({member->master(), POLLIN, 0});
    }
    // Added last, so that fds[i] and members_[i] keep the same index.
    fds.push_back({wake_[0], POLLIN, 0});
    while (!stop_) {
        if (::poll(fds.data(), fds.size(), 1000) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            // A slave nobody holds hangs up; the bus keeps it, so only input counts.
            if ((fds[i].revents & POLLIN) != 0) {
                const Bytes bytes = members_[i]->ReadAvailable();
                if (!bytes.empty()) {
                    Forward(i, bytes);
                }
            }
        }
    }
}

}  // namespace corvanta::testing
