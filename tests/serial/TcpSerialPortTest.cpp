// The port on a TCP connection, against a server in this process on the
// loopback: what it carries, and how each way of failing is named.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/TcpSerialPort.h"
#include "tests/support/EventLoop.h"
#include "tests/support/Fakes.h"
#include "tests/support/Loopback.h"

namespace corvanta {
namespace {

using testing::Bytes;

using testing::RunUntil;

std::string Address(std::uint16_t port)
{
    return "tcp://127.0.0.1:" + std::to_string(port);
}

// Starts an opening and runs the event loop until its result comes; nullopt
// when none came within the time.
std::optional<PortError> OpenOnTheLoop(SerialPort& port, const std::string& device, int timeoutMs = 3000)
{
    std::optional<PortError> result;
    port.StartOpen(device, LineSettings{}, [&result](PortError error) { result = error; });
    EXPECT_FALSE(result.has_value()) << "the result came before StartOpen returned";
    RunUntil([&] { return result.has_value(); }, timeoutMs);
    return result;
}

// Counts notifications; reads only when asked to, so input can be left waiting.
class Events : public PortEvents {
public:
    // Registers at once and unregisters in the destructor. Both go through port_, so the port must
    // outlive this object.
    explicit Events(SerialPort& port) : port_(port) { port_.SetEvents(this); }
    ~Events() override { port_.SetEvents(nullptr); }
    void BytesWaiting() override
    {
        ++notified;
        // With read off, the bytes stay in the port until the test itself calls ReadAll.
        if (read) {
            const Bytes bytes = port_.ReadAll();
            received.insert(received.end(), bytes.begin(), bytes.end());
        }
    }
    void PortBroke(PortError error) override { failures.push_back(error); }

    bool read = true;
    int notified = 0;
    Bytes received;
    std::vector<PortError> failures;

private:
    SerialPort& port_;
};

class TcpSerialPortTest : public ::testing::Test {
protected:
    // No port number is given, so the system picks a free one; tests ask serverPort() for it.
    void SetUp() override { ASSERT_TRUE(server.listen(QHostAddress::LocalHost)); }

    // Opens the port on the server and takes the server's side of the connection.
    void Connect()
    {
        ASSERT_EQ(OpenOnTheLoop(port, Address(server.serverPort())), PortError::None);
        ASSERT_TRUE(RunUntil([&] { return server.hasPendingConnections(); }));
        peer.reset(server.nextPendingConnection());
        ASSERT_NE(peer, nullptr);
    }

    // TCP may split the data, so chunks are gathered until count bytes are there. On a timeout the
    // bytes so far are returned, and the caller's comparison shows what is missing. RunUntil
    // evaluates the condition again at its end, so the result can also hold more than count.
    Bytes PeerReceives(std::size_t count)
    {
        Bytes got;
        RunUntil([&] {
            const QByteArray data = peer->readAll();
            got.insert(got.end(), data.begin(), data.end());
            return got.size() >= count;
        });
        return got;
    }

    // Destruction runs upwards from peer: the socket goes before its parent server, and events
    // unregisters while port still exists.
    QTcpServer server;
    TcpSerialPort port{std::chrono::milliseconds(300)};
    Events events{port};
    std::unique_ptr<QTcpSocket> peer;
};

TEST_F(TcpSerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    Connect();
    Bytes all(256);
    // The counter is an int because a std::uint8_t wraps from 255 to 0 and the loop would never
    // end.
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(port.Write(all), PortError::None);
    // Nothing queued is dropped: a frame handed to the stream cannot be called back.
    port.DiscardOutput();
    EXPECT_EQ(PeerReceives(all.size()), all);

    peer->write(reinterpret_cast<const char*>(all.data()), static_cast<qint64>(all.size()));
    // The bytes may come in several notifications, which Events joins in received.
    ASSERT_TRUE(RunUntil([&] { return events.received.size() >= all.size(); }));
    EXPECT_EQ(events.received, all);
}

TEST_F(TcpSerialPortTest, DiscardInputDropsWhatWaits)
{
    Connect();
    events.read = false;
    peer->write("stale");
    // Waiting for the notification makes sure the bytes have reached the port; a discard before
    // that could find nothing to drop.
    ASSERT_TRUE(RunUntil([&] { return events.notified > 0; }));
    port.DiscardInput();
    EXPECT_TRUE(port.ReadAll().empty());
    peer->write("fresh");
    // A new notification has to come although the first was not answered by a read. Otherwise
    // input after a discard would go unnoticed.
    ASSERT_TRUE(RunUntil([&] { return events.notified > 1; }));
    const Bytes fresh = port.ReadAll();
    EXPECT_EQ(std::string(fresh.begin(), fresh.end()), "fresh");
}

// The server closing the stream, or resetting it: the line is gone, said once.
TEST_F(TcpSerialPortTest, ADroppedConnectionIsReportedOnceAsTheLineGone)
{
    // Both rounds use the same port object, so the second also shows that a port can be opened
    // again after its line was lost.
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        events.failures.clear();
        Connect();
        if (reset) {
            const linger now{1, 0};  // close() then sends a reset
            // The option has to be set before close(), while the socket still has its descriptor.
            ASSERT_EQ(::setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
        }
        peer->close();
        ASSERT_TRUE(RunUntil([&] { return !events.failures.empty(); }));
        // Later errors of the same connection add nothing.
        RunUntil([] { return false; }, 100);
        // Comparing the whole vector checks the number of reports too: LineGone twice would fail.
        EXPECT_EQ(events.failures, std::vector<PortError>{PortError::LineGone});
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.Write(Bytes{1}), PortError::LineGone);
    }
}

TEST(TcpSerialPort, AFailedConnectionSaysWhy)
{
    std::uint16_t unused = 0;
    {
        // Free once the server is gone: nobody listens there.
        QTcpServer gone;
        ASSERT_TRUE(gone.listen(QHostAddress::LocalHost));
        unused = gone.serverPort();
    }
    const testing::FullListener full;
    ASSERT_TRUE(full.full()) << "could not fill a listening socket's queue";
    struct Case {
        const char* name;
        std::string device;
        PortError error;
    };
    const Case cases[] = {
        {"refused", Address(unused), PortError::ConnectionRefused},
        {"no answer", Address(full.port()), PortError::ConnectTimedOut},
        {"not tcp://", "/dev/ttyUSB0", PortError::NoSuchDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSerialPort port{std::chrono::milliseconds(300)};
        Events events{port};
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(OpenOnTheLoop(port, c.device), c.error);
        EXPECT_LT(elapsed.elapsed(), 2000) << "bounded by the connect timeout";
        EXPECT_FALSE(port.IsOpen());
        // The failed connection is the opening's result, not a broken port.
        RunUntil([] { return false; }, 50);
        EXPECT_TRUE(events.failures.empty());
    }
}

// The opening runs on the event loop: StartOpen returns before the host
// has answered, and a close ends the connection in progress at once.
TEST(TcpSerialPort, ACloseAbandonsAConnectionInProgress)
{
    const testing::FullListener full;
    ASSERT_TRUE(full.full()) << "could not fill a listening socket's queue";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    TcpSerialPort port{std::chrono::milliseconds(300)};
    Events events{port};
    int results = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    port.StartOpen(Address(full.port()), LineSettings{}, [&results](PortError) { ++results; });
    EXPECT_LT(elapsed.elapsed(), 100) << "StartOpen waited for the host";
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.Close());
    // Past the connect timeout: the abandoned opening says nothing.
    RunUntil([] { return false; }, 500);
    EXPECT_EQ(results, 0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(events.failures.empty());
    // The port opens afresh.
    EXPECT_EQ(OpenOnTheLoop(port, Address(server.serverPort())), PortError::None);
    EXPECT_TRUE(port.IsOpen());
}

// An opening connects, a close lets go; a second opening while one is open is refused.
TEST_F(TcpSerialPortTest, AnOpeningConnectsAndACloseLetsGo)
{
    Connect();
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(OpenOnTheLoop(port, Address(server.serverPort())), PortError::Failed);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    ASSERT_TRUE(RunUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    const std::uint16_t listening = server.serverPort();
    server.close();
    EXPECT_EQ(OpenOnTheLoop(port, Address(listening)), PortError::ConnectionRefused);
}

// Nothing connects without the event loop: Open refuses, and a probe looks
// at the name alone.
TEST_F(TcpSerialPortTest, NothingWaitsForAConnection)
{
    EXPECT_EQ(port.Open(Address(server.serverPort()), LineSettings{}), PortError::Failed);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Probe(Address(server.serverPort())), PortError::None);
    EXPECT_EQ(port.Probe("/dev/ttyUSB0"), PortError::NoSuchDevice);
    RunUntil([] { return false; }, 50);
    EXPECT_FALSE(server.hasPendingConnections());
}

struct ParseCase {
    const char* text;
    const char* host;  // nullptr: refused
    // Not compared when host is nullptr, so refused forms carry 0.
    std::uint16_t port;
};

class ParseTcpPortTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTcpPortTest, TakesHostAndPort)
{
    const ParseCase& c = GetParam();
    const std::optional<TcpAddress> address = ParseTcpPort(c.text);
    if (c.host == nullptr) {
        EXPECT_FALSE(address.has_value());
        return;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
}

// The port limits are tried from both sides: 1 and 65535 pass, 0 and 65536 do not. An IPv6 host
// needs brackets, which are stripped from the result; without them the colon before the port is
// ambiguous. An empty host, a missing port, trailing characters and a space are refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTcpPortTest,
    ::testing::Values(ParseCase{"tcp://127.0.0.1:4001", "127.0.0.1", 4001},
                      ParseCase{"tcp://converter.lan:1", "converter.lan", 1},
                      ParseCase{"tcp://[::1]:65535", "::1", 65535}, ParseCase{"tcp://::1:502", nullptr, 0},
                      ParseCase{"tcp://host:0", nullptr, 0}, ParseCase{"tcp://host:65536", nullptr, 0},
                      ParseCase{"tcp://host:", nullptr, 0}, ParseCase{"tcp://:502", nullptr, 0},
                      ParseCase{"tcp://host", nullptr, 0}, ParseCase{"tcp://host:50x", nullptr, 0},
                      ParseCase{"tcp://host:502/", nullptr, 0}, ParseCase{"tcp://a b:502", nullptr, 0},
                      ParseCase{"udp://host:502", nullptr, 0}, ParseCase{"/dev/ttyUSB0", nullptr, 0}));

}  // namespace
}  // namespace corvanta
