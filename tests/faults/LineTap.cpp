/*
 * Relays bytes between a fresh pseudo-terminal and an existing terminal line on one thread, and
 * mixes injected bursts into the traffic towards the pseudo-terminal. Connect opens both sides and
 * starts Run, which polls them with a wake pipe. Inject and Stop only change shared state and
 * write to that pipe. The descriptors have no lock: other threads touch them only after Stop has
 * joined the thread.
 */
#include "tests/faults/LineTap.h"

#include "tools/encoder-sim/Fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <tuple>

namespace corvanta::testing {
namespace {

// A side that stops reading must not hang the tap for good.
constexpr int kWriteStallMs = 1000;

// False when the descriptor failed or stayed full.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes)
{
    return sim::WriteAll(fd, bytes, kWriteStallMs) == sim::WriteResult::Written;
}

}  // namespace

LineTap::LineTap()
{
    std::tie(wakeRead_, wakeWrite_) = sim::OpenWakePipe();
}

LineTap::~LineTap()
{
    Stop();
    Disconnect();
    sim::CloseFd(wakeRead_);
    sim::CloseFd(wakeWrite_);
}

std::string LineTap::Connect(const std::string& linePath)
{
    Stop();
    Disconnect();
    line_ = ::open(linePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line_ < 0) {
        sim::ThrowErrno("open " + linePath);
    }
    if (::openpty(&toolMaster_, &toolSlave_, nullptr, nullptr, nullptr) < 0) {
        sim::ThrowErrno("openpty");
    }
    // Raw, as an earlier program may have left a real line; the tool sets it up again anyway.
    termios tio{};
    std::array<char, 256> name{};
    if (::tcgetattr(toolSlave_, &tio) < 0) {
        sim::ThrowErrno("tcgetattr");
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(toolSlave_, TCSANOW, &tio) < 0) {
        sim::ThrowErrno("tcsetattr");
    }
    sim::SetNonBlockingCloseOnExec(toolMaster_);
    sim::SetNonBlockingCloseOnExec(toolSlave_);
    // ttyname_r returns its error code, so it is put into errno before ThrowErrno.
    if (const int error = ::ttyname_r(toolSlave_, name.data(), name.size()); error != 0) {
        errno = error;
        sim::ThrowErrno("ttyname_r");
    }
    {
        std::lock_guard lock(mutex_);
        path_ = name.data();
        // Bursts left over from an earlier connection must not reach the new terminal.
        pending_.clear();
    }
    // Set before the thread starts: Run may disconnect at once, and a later store would hide that.
    connected_ = true;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return path();
}

void LineTap::Inject(std::span<const std::uint8_t> bytes)
{
    {
        std::lock_guard lock(mutex_);
        pending_.emplace_back(bytes.begin(), bytes.end());
    }
    Wake();
}

std::string LineTap::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void LineTap::Wake()
{
    const std::uint8_t wake = 1;
    // Only an interrupted write is retried; a full pipe already holds bytes that will wake poll.
    while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
}

void LineTap::Stop()
{
    if (!thread_.joinable()) {
        return;
    }
    // Set before the wake; otherwise Run could drain the byte, still see false and block in poll,
    // and join would never return.
    stop_ = true;
    Wake();
    thread_.join();
}

void LineTap::Disconnect()
{
    sim::CloseFd(toolMaster_);
    sim::CloseFd(toolSlave_);
    sim::CloseFd(line_);
    connected_ = false;
}

void LineTap::Run()
{
    std::array<std::uint8_t, 512> buffer{};
    while (!stop_) {
        // Rebuilt each round because Disconnect changes the descriptors; poll skips negative ones.
        std::array<pollfd, 3> fds{{{toolMaster_, POLLIN, 0}, {line_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[2].revents != 0) {
            // Drained before the swap: a burst queued in between leaves its wake byte for the next
            // round.
            while (::read(wakeRead_, buffer.data(), buffer.size()) > 0) {
            }
            std::deque<std::vector<std::uint8_t>> bursts;
            {
                std::lock_guard lock(mutex_);
                bursts.swap(pending_);
            }
            for (const auto& burst : bursts) {
                if (toolMaster_ >= 0 && WriteAll(toolMaster_, burst)) {
                    // Counts whole bursts only: of two 4-byte bursts with one failed, 4 is added.
                    injected_ += burst.size();
                }
            }
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(toolMaster_, buffer.data(), buffer.size());
            const std::span<const std::uint8_t> sent(buffer.data(), static_cast<std::size_t>(n > 0 ? n : 0));
            if (n > 0 && echo_) {
                WriteAll(toolMaster_, sent);
            }
            if (n > 0 && line_ >= 0) {
                WriteAll(line_, sent);
            }
        }
        // Any event leads to a read, since poll also reports hang-ups and errors that were not
        // asked for.
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(line_, buffer.data(), buffer.size());
            if (n > 0) {
                WriteAll(toolMaster_, std::span(buffer.data(), static_cast<std::size_t>(n)));
            } else if (n == 0 || !sim::IsTransient(errno)) {
                Disconnect();  // the encoder's line is gone
            }
        }
    }
}

}  // namespace corvanta::testing
