// The tests' own Modbus TCP gateway in front of a simulated unit: what it
// passes on, what it answers itself, and what it leaves unanswered.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/Mbap.h"
#include "protocol/Pdu.h"
#include "tests/support/Fakes.h"
#include "tests/support/TestGateway.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta::testing {
namespace {

using std::chrono::milliseconds;

// Bounds every wait; reached only when something broke.
constexpr int kPatienceMs = 3000;

// A Modbus TCP client on the loopback, as plain as can be.
class Connection {
public:
    explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    void Send(const Bytes& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    // Up to count bytes, or fewer when nothing more comes within waitMs.
    Bytes Receive(std::size_t count, int waitMs = kPatienceMs)
    {
        Bytes got;
        while (got.size() < count) {
            pollfd in{fd_, POLLIN, 0};
            std::uint8_t buffer[512];
            if (::poll(&in, 1, waitMs) <= 0) {
                break;
            }
            const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int fd_;
    bool connected_ = false;
};

class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        line.SetSpeed(0);
        line.WithSimulator([](sim::EncoderSimulator& s) { s.PresetPosition(123456, 0); });
        path = line.OpenPty();
        line.Start();
        gateway.emplace(path, GatewayOptions{milliseconds(40), 1, milliseconds(5)});
        ASSERT_NE(gateway->port(), 0);
        connection.emplace(gateway->port());
        ASSERT_TRUE(connection->connected());
    }

    static Bytes ReadPosition(std::uint16_t transaction, std::uint8_t unit)
    {
        return MbapFrame(transaction, unit, ReadPdu({21, 2}));
    }

    sim::SimulatedLine line;
    std::string path;
    std::optional<TestGateway> gateway;
    std::optional<Connection> connection;
};

TEST_F(GatewayTest, PassesTheUnitsAnswerBackUnderTheRequestsTransaction)
{
    // Two requests in one segment: each answered, in order.
    Bytes both = ReadPosition(7, 1);
    const Bytes second = ReadPosition(8, 1);
    both.insert(both.end(), second.begin(), second.end());
    connection->Send(both);
    EXPECT_EQ(ToHex(connection->Receive(26)),
              "00 07 00 00 00 07 01 03 04 00 01 E2 40 00 08 00 00 00 07 01 03 04 00 01 E2 40");
    EXPECT_EQ(gateway->UnitIds(), (std::vector<int>{1, 1}));
}

TEST_F(GatewayTest, AnswersForAUnitThatSaysNothingAndForALineItCannotReach)
{
    const auto start = std::chrono::steady_clock::now();
    connection->Send(ReadPosition(1, 9));
    EXPECT_EQ(ToHex(connection->Receive(9)), "00 01 00 00 00 03 09 83 0B");
    // Its wait, once more on the retry.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(80));
    EXPECT_EQ(gateway->FramesOnLine(), 2);
    gateway->SetFault(GatewayFault::PathUnavailable);
    connection->Send(ReadPosition(2, 1));
    EXPECT_EQ(ToHex(connection->Receive(9)), "00 02 00 00 00 03 01 83 0A");
    EXPECT_EQ(gateway->FramesOnLine(), 2);
}

TEST_F(GatewayTest, UnitIdZeroIsABroadcastThatGetsNoAnswer)
{
    connection->Send(ReadPosition(1, 0));
    EXPECT_EQ(connection->Receive(1, 300), Bytes{});
    // The unit answered on the line; the gateway passed nothing back.
    EXPECT_EQ(line.counters().answersSent, 1u);
    EXPECT_EQ(gateway->FramesOnLine(), 1);
}

TEST_F(GatewayTest, FaultsOnTheNetworkSide)
{
    gateway->SetFault(GatewayFault::WrongTransaction);
    connection->Send(ReadPosition(1, 1));
    EXPECT_EQ(ToHex(connection->Receive(22)), "00 02 00 00 00 03 01 83 04 00 01 00 00 00 07 01 03 04 00 01 E2 40");
    gateway->SetFault(GatewayFault::DropMidAnswer);
    connection->Send(ReadPosition(2, 1));
    // The header and one byte, then the end of the stream.
    EXPECT_EQ(ToHex(connection->Receive(13)), "00 02 00 00 00 07 01 03");
}

}  // namespace
}  // namespace corvanta::testing
