#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "tests/support/Fakes.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta::sim {
namespace {

using corvanta::testing::Bytes;
using corvanta::testing::HexBytes;
using namespace std::chrono_literals;

constexpr const char* kReadConfig = "00 03 00 00 00 15 85 D4";
constexpr const char* kReadPosition = "00 03 00 15 00 02 D4 1E";
constexpr const char* kDefaultConfigAnswer =
    "00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 "
    "00 10 00 00 00 00 00 00 00 00 00 95 F9";

// Bounds every wait on the client side; reached only when something broke.
constexpr int kPatienceMs = 3000;

// The client end of the line, as a serial tool holds it.
class Client {
public:
    explicit Client(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Client()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool open() const { return fd_ >= 0; }

    void Send(std::string_view hex)
    {
        const Bytes bytes = HexBytes(hex);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes are in, the line hangs up or patience runs out.
    Bytes Receive(std::size_t count)
    {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd in{fd_, POLLIN, 0};
            if (::poll(&in, 1, kPatienceMs) <= 0) {
                break;
            }
            std::uint8_t buffer[256];
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // True once the far side is gone: POLLHUP, or a read giving 0 or EIO.
    bool SeesHangUp()
    {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, kPatienceMs) <= 0) {
            return false;
        }
        if ((in.revents & (POLLHUP | POLLERR)) != 0) {
            return true;
        }
        std::uint8_t byte = 0;
        const ssize_t n = ::read(fd_, &byte, 1);
        return n == 0 || (n < 0 && errno == EIO);
    }

private:
    int fd_;
};

class SimulatedLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = line.OpenPty();
        line.Start();
    }

    bool WaitForAnswers(std::uint64_t n)
    {
        return line.WaitForCounters([n](const LineCounters& c) { return c.answersSent >= n; },
                                    std::chrono::milliseconds(kPatienceMs));
    }

    SimulatedLine line;
    std::string path;
};

TEST_F(SimulatedLineTest, AnswersARequestWrittenToTheSlave)
{
    Client client(path);
    ASSERT_TRUE(client.open()) << path;
    client.Send(kReadConfig);
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(line.counters().requestsSeen, 1u);
    EXPECT_EQ(line.counters().bursts, 1u);
}

TEST_F(SimulatedLineTest, GarbageBeforeARequestIsSkipped)
{
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(std::string("FF FF ") + kReadConfig);
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    EXPECT_EQ(line.counters().bytesDiscarded, 2u);
}

TEST_F(SimulatedLineTest, SplitAnswerGoesOutInTwoBursts)
{
    line.SetFault(FaultMode::Split(20));
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(kReadConfig);
    EXPECT_EQ(client.Receive(47), HexBytes(kDefaultConfigAnswer));
    ASSERT_TRUE(WaitForAnswers(1));
    EXPECT_EQ(line.counters().bursts, 2u);
}

TEST_F(SimulatedLineTest, StopCutsAPauseShort)
{
    line.SetFault(FaultMode::Split(600000));
    Client client(path);
    ASSERT_TRUE(client.open());
    client.Send(kReadConfig);
    ASSERT_EQ(client.Receive(23).size(), 23u);  // the first half
    const auto before = std::chrono::steady_clock::now();
    line.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(kPatienceMs));
    EXPECT_EQ(line.counters().answersSent, 0u);
}

TEST_F(SimulatedLineTest, DropAfterHangsUpTheClientAndReopenGivesAFreshLine)
{
    line.SetFault(FaultMode::DropAfter(1));
    {
        Client client(path);
        ASSERT_TRUE(client.open());
        client.Send(kReadPosition);
        EXPECT_EQ(client.Receive(9).size(), 9u);
        client.Send(kReadPosition);
        EXPECT_TRUE(client.SeesHangUp());
    }
    ASSERT_TRUE(line.WaitForCounters([](const LineCounters& c) { return c.drops == 1; }, 3000ms));
    EXPECT_FALSE(line.lineOpen());

    const std::string fresh = line.Reopen();
    EXPECT_TRUE(line.lineOpen());
    Client client(fresh);
    ASSERT_TRUE(client.open()) << fresh;
    client.Send(kReadPosition);
    EXPECT_EQ(client.Receive(9).size(), 9u);  // the count starts again on the new line
}

}  // namespace
}  // namespace corvanta::sim
