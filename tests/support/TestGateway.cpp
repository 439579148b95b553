/*
 * Runs the whole gateway on one thread, which the constructor starts last. Run polls the wake
 * pipe, the listener and the connections, cuts whole requests out of the received bytes into a
 * local queue, and empties that queue through Handle before it polls again. Handle passes a
 * request over the line with Transact, keeps the silence with Pause and answers with Reply. The
 * test's thread shares the fault, the unit ids and the frame count with the loop, under mutex_.
 * The destructor's byte in the wake pipe is never read, so it ends whichever poll comes next.
 */
#include "tests/support/TestGateway.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>

#include "protocol/Frame.h"
#include "protocol/Mbap.h"
#include "tests/support/Loopback.h"
#include "tools/encoder-sim/Fd.h"

namespace corvanta::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The refusal WrongTransaction sends first: a device failure.
constexpr std::uint8_t kDeviceFailure = 4;

// Raw 115200 8N1, as a gateway's serial side is set.
bool SetLine(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        return false;
    }
    ::cfmakeraw(&tio);
    // cfmakeraw gives eight data bits without parity but leaves the stop bits alone. PARODD is
    // cleared as well, because a pty still shows it to its other side.
    tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(PARENB | PARODD | CSTOPB)) | CLOCAL | CREAD;
    return ::cfsetspeed(&tio, B115200) == 0 && ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Milliseconds left until deadline, for poll.
int Left(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must give 0, since poll takes a negative time as no limit. Parts of a
    // millisecond are cut off: 0.9 ms left gives 0.
    return static_cast<int>(std::max<std::int64_t>(left, 0));
}

}  // namespace

TestGateway::TestGateway(const std::string& line, GatewayOptions options) : options_(options)
{
    std::tie(wakeRead_, wakeWrite_) = sim::OpenWakePipe();
    line_ = ::open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const LoopbackListener listener = ListenOnLoopback(8);
    listener_ = listener.fd;
    // After a failure here no thread starts and port_ stays 0; the destructor then skips the join
    // and goes straight to closing.
    if (line_ < 0 || listener_ < 0 || !SetLine(line_)) {
        return;
    }
    port_ = listener.port();
    thread_ = std::thread([this] { Run(); });
}

TestGateway::~TestGateway()
{
    if (thread_.joinable()) {
        const std::uint8_t wake = 1;
        while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        // The loop must have ended before this thread touches clients_ or closes a descriptor the
        // loop polls.
        thread_.join();
    }
    for (auto& [client, bytes] : clients_) {
        int fd = client;
        sim::CloseFd(fd);
    }
    sim::CloseFd(listener_);
    sim::CloseFd(line_);
    sim::CloseFd(wakeRead_);
    sim::CloseFd(wakeWrite_);
}

std::string TestGateway::address() const
{
    return "modbus-tcp://127.0.0.1:" + std::to_string(port_);
}

void TestGateway::SetFault(GatewayFault fault)
{
    const std::lock_guard lock(mutex_);
    fault_ = fault;
}

std::vector<int> TestGateway::UnitIds() const
{
    const std::lock_guard lock(mutex_);
    return unitIds_;
}

int TestGateway::FramesOnLine() const
{
    const std::lock_guard lock(mutex_);
    return framesOnLine_;
}

void TestGateway::Run()
{
    std::deque<Request> queue;
    for (;;) {
        // Built anew each round because clients_ changes. The wake pipe stays at 0 and the
        // listener at 1, so connections start at 2.
        std::vector<pollfd> fds{{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const auto& [client, bytes] : clients_) {
            fds.push_back({client, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents != 0) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients_[client];
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int client = fds[i].fd;
            std::array<std::uint8_t, 512> buffer{};
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            // End of stream and errors both end the connection; a request received in part goes
            // with it.
            if (n <= 0) {
                Drop(client);
                continue;
            }
            std::vector<std::uint8_t>& received = clients_[client];
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
            // Every whole request in turn; a header no frame has ends the connection.
            for (;;) {
                const std::optional<std::size_t> size = MbapFrameSize(received);
                if (!size) {
                    // Drop erases the map entry that received refers to, so nothing may use
                    // received afterwards.
                    Drop(client);
                    break;
                }
                // A size of 0 and a size beyond what has arrived both wait for more bytes.
                if (*size == 0 || received.size() < *size) {
                    break;
                }
                queue.push_back({client, std::vector<std::uint8_t>(received.begin(), received.begin() + *size)});
                received.erase(received.begin(), received.begin() + *size);
            }
        }
        // No connection is accepted while requests are queued, so a closed descriptor's number
        // cannot come back as another client's under a request still waiting.
        for (; !queue.empty(); queue.pop_front()) {
            if (!Handle(queue.front())) {
                return;
            }
        }
    }
}

bool TestGateway::Handle(const Request& request)
{
    const std::uint16_t transaction = MbapTransaction(request.frame);
    const std::uint8_t unit = MbapUnit(request.frame);
    const std::span<const std::uint8_t> pdu = MbapPdu(request.frame);
    GatewayFault fault = GatewayFault::None;
    {
        // The id is recorded before the fault is looked at, so a refused request counts too. The
        // copied fault holds for this whole request, even if SetFault is called meanwhile.
        const std::lock_guard lock(mutex_);
        unitIds_.push_back(unit);
        fault = fault_;
    }
    if (fault == GatewayFault::PathUnavailable) {
        const auto refusal = ExceptionPdu(pdu[0], kGatewayPathUnavailable);
        Reply(request.client, MbapFrame(transaction, unit, refusal));
        return true;
    }
    const std::vector<std::uint8_t> rtu = RtuFrame(unit, pdu);
    // With the default options a silent unit costs two tries of 50 ms and a pause of 5 ms, so
    // exception 0x0B goes out after about 105 ms.
    bool stopped = false;
    std::vector<std::uint8_t> answer;
    // A broadcast is sent once.
    for (int tries = unit == 0 ? 1 : 1 + options_.retries; tries > 0 && answer.empty() && !stopped; --tries) {
        answer = Transact(rtu, stopped);
    }
    // The pause comes before the reply, so a client that waits for its answer finds the line
    // already rested.
    if (stopped || !Pause(options_.pause)) {
        return false;
    }
    if (unit == 0) {
        return true;
    }
    const auto silence = ExceptionPdu(pdu[0], kGatewayTargetFailedToRespond);
    const std::vector<std::uint8_t> reply =
        MbapFrame(transaction, unit, answer.empty() ? std::span<const std::uint8_t>(silence) : RtuPdu(std::span<const std::uint8_t>(answer)));
    switch (fault) {
    case GatewayFault::WrongTransaction: {
        const auto refusal = ExceptionPdu(pdu[0], kDeviceFailure);
        // The cast wraps the id: 0xFFFF becomes 0.
        Reply(request.client, MbapFrame(static_cast<std::uint16_t>(transaction + 1), unit, refusal));
        Reply(request.client, reply);
        break;
    }
    case GatewayFault::DropMidAnswer:
        // The client gets the header and one byte more, which is less than even a two-byte
        // exception PDU needs.
        Reply(request.client, std::vector<std::uint8_t>(reply.begin(), reply.begin() + kMbapHeaderSize + 1));
        Drop(request.client);
        break;
    case GatewayFault::None:
    case GatewayFault::PathUnavailable: Reply(request.client, reply); break;
    }
    return true;
}

std::vector<std::uint8_t> TestGateway::Transact(const std::vector<std::uint8_t>& rtu, bool& stopped)
{
    // What came late for an earlier request answers nothing now.
    ::tcflush(line_, TCIFLUSH);
    {
        const std::lock_guard lock(mutex_);
        ++framesOnLine_;
    }
    // A broadcast waits for nothing.
    if (sim::WriteAll(line_, rtu, static_cast<int>(options_.wait.count())) != sim::WriteResult::Written ||
        rtu[0] == 0) {
        return {};
    }
    std::vector<std::uint8_t> received;
    // The unit's time starts once the frame is written, not when the try begins.
    const Clock::time_point deadline = Clock::now() + options_.wait;
    // A whole frame that does not answer this request keeps the loop waiting. Bytes gather in
    // received until the try ends, and the next try starts empty.
    while (CheckAnswer(rtu, received) != FrameCheck::Complete || !AnswersRequest(rtu, received)) {
        std::array<pollfd, 2> fds{{{line_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), Left(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Looked at before the timeout and the line, so a stop wins over both.
        if (fds[1].revents != 0) {
            stopped = true;
            return {};
        }
        if (ready <= 0) {
            return {};
        }
        std::array<std::uint8_t, 256> buffer{};
        const ssize_t n = ::read(line_, buffer.data(), buffer.size());
        if (n > 0) {
            received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        } else if (n == 0 || !sim::IsTransient(errno)) {
            return {};
        }
    }
    return received;
}

// Waits on the wake pipe instead of sleeping, so a stop cuts the pause short. An interrupted poll
// just goes round again with the time that is left.
bool TestGateway::Pause(std::chrono::milliseconds span)
{
    const Clock::time_point until = Clock::now() + span;
    for (int left = Left(until); left > 0; left = Left(until)) {
        pollfd wake{wakeRead_, POLLIN, 0};
        if (::poll(&wake, 1, left) > 0) {
            return false;
        }
    }
    return true;
}

void TestGateway::Reply(int client, const std::vector<std::uint8_t>& bytes)
{
    // The client may have been dropped while its request was queued or on the line; its answer is
    // then discarded.
    if (clients_.contains(client)) {
        ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

void TestGateway::Drop(int client)
{
    // The descriptor is closed only if it was still listed, so a second Drop does nothing.
    if (clients_.erase(client) > 0) {
        ::close(client);
    }
}

}  // namespace corvanta::testing
