// corvanta-cli on a line that never goes quiet: the far side sends 12 random
// bytes every 0.8 ms whatever it is asked, on a pseudo-terminal and from a
// loopback TCP server. Every command that waits for an answer gives up in
// bounded time.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "device/Parameters.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/Pty.h"

namespace corvanta {
namespace {

using testing::Finish;
using testing::Result;
using testing::Start;

// What the far side sends each period, given how many periods have passed
// since the tool's last request (none before the first).
using Bursts = std::function<testing::Bytes(std::optional<int> sinceRequest)>;

// The far side of the line on its own thread until it is destroyed: a burst
// every period, the first one at once after a request; whatever the tool
// sends is read and thrown away. On a pseudo-terminal's master, or on each
// connection a loopback listener accepts (a new one replaces the last).
class FarSide {
public:
    // fd: a pseudo-terminal's master, or a listening socket when listening.
    FarSide(int fd, bool listening, std::chrono::microseconds every, Bursts bursts)
        : listener_(listening ? fd : -1), line_(listening ? -1 : fd), every_(every), bursts_(std::move(bursts))
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~FarSide()
    {
        stop_ = true;
        thread_.join();
        if (listener_ >= 0) {
            Replace(-1);
            ::close(listener_);
        }
    }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

private:
    void Run()
    {
        std::optional<int> sinceRequest;
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            const auto wait = std::max(next - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration{});
            std::array<pollfd, 2> fds{pollfd{line_, POLLIN, 0}, pollfd{listener_, POLLIN, 0}};
            const timespec gap{0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count()};
            ::ppoll(fds.data(), fds.size(), &gap, nullptr);
            if ((fds[1].revents & POLLIN) != 0) {
                Replace(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK));
            }
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                std::array<char, 512> in{};
                const ssize_t n = ::read(line_, in.data(), in.size());
                if (n > 0) {
                    sinceRequest = 0;
                    next = std::chrono::steady_clock::now();
                } else if (n == 0 && listener_ >= 0) {
                    Replace(-1);  // a closed connection ends; a pseudo-terminal's master stays
                }
            }
            if (std::chrono::steady_clock::now() < next) {
                continue;
            }
            next += every_;
            const testing::Bytes out = bursts_(sinceRequest);
            if (sinceRequest) {
                ++*sinceRequest;
            }
            if (line_ >= 0 && !out.empty()) {
                // A full queue loses the burst, as a line would.
                (void)(listener_ >= 0 ? ::send(line_, out.data(), out.size(), MSG_NOSIGNAL)
                                      : ::write(line_, out.data(), out.size()));
            }
        }
    }
    void Replace(int connection)
    {
        if (line_ >= 0) {
            ::close(line_);
        }
        line_ = connection;
        if (line_ >= 0) {
            const int on = 1;
            ::setsockopt(line_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
    }

    int listener_;
    int line_;
    std::chrono::microseconds every_;
    Bursts bursts_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 12 random bytes every 0.8 ms, asked or not: never as much as the RTU silence without a byte.
constexpr std::chrono::microseconds kBabbleEvery{800};
Bursts Babble()
{
    return [random = std::mt19937(25)](std::optional<int>) mutable {
        testing::Bytes burst(12);
        for (std::uint8_t& byte : burst) {
            byte = static_cast<std::uint8_t>(random() % 256);
        }
        return burst;
    };
}

// A listening socket on 127.0.0.1 and the port it got.
std::pair<int, std::uint16_t> Listen()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return {-1, 0};
    }
    return {fd, ntohs(address.sin_port)};
}

constexpr int kTimeoutMs = 20;

// corvanta-cli on port with a short timeout, and how long it took.
std::pair<Result, qint64> RunOn(const QString& port, const QStringList& arguments)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess process;
    Start(process, QStringList{"--port", port, "--timeout", QString::number(kTimeoutMs)} + arguments);
    Result result = Finish(process);
    return {std::move(result), elapsed.elapsed()};
}

struct BusyCase {
    const char* name;
    QStringList arguments;
    // Whether it asks once at every line setting the encoder offers (on a serial port).
    bool everySetting = false;
};

void PrintTo(const BusyCase& c, std::ostream* out)
{
    *out << c.name;
}

enum class Line { Pty, Tcp };

void PrintTo(Line line, std::ostream* out)
{
    *out << (line == Line::Pty ? "Pty" : "Tcp");
}

class BusyLine : public ::testing::TestWithParam<std::tuple<Line, BusyCase>> {};

TEST_P(BusyLine, EndsWithNoAnswerWithinTheTimeoutAndASecond)
{
    const auto& [kind, c] = GetParam();
    testing::Pty pty;
    QString port = QString::fromStdString(pty.path());
    int fd = pty.master();
    if (kind == Line::Tcp) {
        const auto [listener, number] = Listen();
        ASSERT_GE(listener, 0);
        fd = listener;
        port = "tcp://127.0.0.1:" + QString::number(number);
    }
    const FarSide far(fd, kind == Line::Tcp, kBabbleEvery, Babble());
    int waits = 1;
    if (c.everySetting && kind == Line::Pty) {
        waits = static_cast<int>(FindParameter("baud_rate")->items.size() * FindParameter("parity")->items.size());
    }
    const auto [result, ms] = RunOn(port, c.arguments);
    EXPECT_EQ(result.code, 4) << result.err;
    EXPECT_LT(ms, waits * kTimeoutMs + 1000) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyLine,
    ::testing::Combine(::testing::Values(Line::Pty, Line::Tcp),
                       ::testing::Values(BusyCase{"Read", {"read"}}, BusyCase{"Save", {"save", "address=9"}},
                                         BusyCase{"Preset", {"preset", "5"}}, BusyCase{"Scan", {"scan"}, true})),
    [](const auto& info) { return ::testing::PrintToString(std::get<0>(info.param)) + std::get<1>(info.param).name; });

// The start of a configuration answer at once, then a byte every 45 ms: no
// pause as long as the 50 ms its start may take, so only its length would
// end it, seconds later.
TEST(AnAnswerThatGoesOnAfterTheTimeout, IsGivenUpAfterWhatTheLongestAnswerTakes)
{
    testing::Pty pty;
    const FarSide far(pty.master(), false, std::chrono::milliseconds(45), [](std::optional<int> sinceRequest) {
        if (!sinceRequest) {
            return testing::Bytes{};
        }
        return *sinceRequest == 0 ? testing::HexBytes("00 03 2A") : testing::Bytes{0};
    });
    const auto [result, ms] = RunOn(QString::fromStdString(pty.path()), {"read"});
    EXPECT_EQ(result.code, 4) << result.err;
    EXPECT_LT(ms, kTimeoutMs + 1000) << result.err;
}

}  // namespace
}  // namespace corvanta
