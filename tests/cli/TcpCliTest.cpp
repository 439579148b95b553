// corvanta-cli on a tcp:// port: the simulated encoder's pseudo-terminal
// served by ser2net in raw mode on the loopback, as an RS-485 to Ethernet
// converter serves its line.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/RequestLog.h"
#include "tests/support/Loopback.h"
#include "tests/support/PtyBus.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta {
namespace {

using testing::Finish;
using testing::Result;
using testing::Start;
using testing::WaitFor;

// A loopback port that nobody listened on a moment ago.
std::uint16_t FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// Whether something listens on 127.0.0.1:port, seen in the kernel's table
// rather than by connecting: ser2net opens its device for every connection.
bool Listening(std::uint16_t port)
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A") {  // 0A: LISTEN
            return true;
        }
    }
    return false;
}

class OverTcp : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString ser2net = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
        if (ser2net.isEmpty()) {
            GTEST_SKIP() << "ser2net is not installed (bash tools/test.sh installs it)";
        }
        ASSERT_TRUE(files.isValid());
        log.Attach(line);
        line.SetSpeed(0);
        line.WithSimulator([](sim::EncoderSimulator& s) { s.PresetPosition(42, 0); });
        pty = QString::fromStdString(ServedDevice());
        line.Start();

        port = FreePort();
        ASSERT_NE(port, 0);
        address = "tcp://127.0.0.1:" + QString::number(port);
        // Raw TCP to the device, bytes as they are; "local" ignores the
        // modem lines, which a pseudo-terminal does not have.
        QFile config(files.filePath("ser2net.yaml"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QString("connection: &encoder\n"
                             "  accepter: tcp,127.0.0.1,%1\n"
                             "  connector: serialdev,%2,115200n81,local\n")
                         .arg(port)
                         .arg(pty)
                         .toUtf8());
        config.close();
        ser2netPath = ser2net;
        ASSERT_NO_FATAL_FAILURE(StartServer());
    }

    // The device the server serves: the unit's own line unless a test puts more on it.
    virtual std::string ServedDevice() { return line.OpenPty(); }

    // ser2net on the configuration SetUp wrote, until it listens.
    void StartServer()
    {
        // -u: no UUCP lock file in the system's lock directory for the test's pty.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(ser2netPath, {"-n", "-u", "-c", files.filePath("ser2net.yaml")});
        ASSERT_TRUE(server.waitForStarted(5000));
        const QDeadlineTimer deadline(10000);
        while (!Listening(port) && !deadline.hasExpired()) {
            // Returns at once should ser2net give up.
            if (server.waitForFinished(10)) {
                FAIL() << "ser2net ended: " << server.readAll().toStdString();
            }
        }
        ASSERT_TRUE(Listening(port)) << "ser2net does not listen: " << server.readAll().toStdString();
    }

    void TearDown() override
    {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    // Room for a loaded machine, unless the case gives its own timeout.
    QStringList WithPort(const QStringList& arguments) const
    {
        const QStringList timeout = arguments.contains("--timeout") ? QStringList{} : QStringList{"--timeout", "1000"};
        return QStringList{"--port", address} + timeout + arguments;
    }

    Result Run(const QStringList& arguments)
    {
        QProcess process;
        Start(process, WithPort(arguments));
        return Finish(process);
    }

    std::uint16_t Register(int index)
    {
        return line.WithSimulator([index](sim::EncoderSimulator& s) { return s.Register(index); });
    }

    QTemporaryDir files;
    sim::SimulatedLine line;
    QString pty;  // the simulator's, which the server serves
    QString ser2netPath;
    QProcess server;
    std::uint16_t port = 0;
    QString address;
    testing::RequestLog log;  // of every request the device saw
};

struct CommandCase {
    const char* name;
    QStringList arguments;
    const char* out;  // in standard output
    const char* err;  // standard error contains it; "" when it must be empty
    int registerIndex = -1;
    std::uint16_t registerValue = 0;
};

class Commands : public OverTcp, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, ReachTheUnitThroughTheServer)
{
    const CommandCase& c = GetParam();
    const Result result = Run(c.arguments);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    if (*c.err == '\0') {
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
    if (c.registerIndex >= 0) {
        EXPECT_EQ(Register(c.registerIndex), c.registerValue);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    ::testing::Values(
        CommandCase{"Read", {"read"}, "position             当前位置    42\n", ""},
        CommandCase{"Save", {"save", "current_upper=3000"}, "current_upper: 3276 -> 3000\nsaved and verified\n", "",
                    9, 3000},
        CommandCase{"Preset", {"preset", "77"}, "position 77\n", "", 20, 77},
        CommandCase{"Watch", {"watch", "--count", "2"}, " 42\n", ""},
        CommandCase{"Scan", {"scan"}, " address 1: protocol=", "the serial server sets the line, so the scan tries it once"},
        // The unit answers at its own 115200 all the same: the server's side was not changed.
        CommandCase{"LineSettingsDoNotApply", {"read", "--baud", "9600", "--parity", "odd"}, "当前位置    42\n",
                    "--baud and --parity do not apply to tcp://127.0.0.1:"}),
    [](const auto& info) { return std::string(info.param.name); });

// The server passes the two parts on as two segments, 30 ms apart: cut at
// the RTU silence, neither part would pass the CRC check.
TEST_F(OverTcp, AnAnswerInTwoSegmentsIsOneAnswer)
{
    line.SetFault(sim::FaultMode::Split(30));
    const Result result = Run({"read", "--trace"});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err.find("dropped"), std::string::npos) << result.err;
}

// Every setting would reach the same server: one request, not eighteen.
TEST_F(OverTcp, ScanTriesAServerOnce)
{
    line.SetFault(sim::FaultMode::Silent());
    const Result result = Run({"scan", "--timeout", "100"});
    EXPECT_EQ(result.code, 4) << result.err;
    EXPECT_EQ(log.Requests(), 1) << result.err;
}

TEST_F(OverTcp, EachCommissionsAUnit)
{
    QFile batch(files.filePath("batch.json"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write(R"({"current_upper": 3000})");
    batch.close();
    QProcess process;
    Start(process, WithPort({"save", batch.fileName(), "--each"}));
    std::string out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, "unit 1: done\n")) << out;
    EXPECT_EQ(Register(9), 3000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE((out + result.out).find("units done: 1, failed: 0\n"), std::string::npos) << out + result.out;
}

TEST_F(OverTcp, ADroppedConnectionEndsTheWatch)
{
    QProcess watch;
    Start(watch, WithPort({"watch"}));
    std::string seen;
    ASSERT_TRUE(WaitFor(watch, QProcess::StandardOutput, seen, "\n")) << "the watch never answered";
    server.kill();
    ASSERT_TRUE(server.waitForFinished(5000));
    const Result result = Finish(watch);
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_EQ(result.err, "corvanta-cli: the port failed: the connection to " + address.toStdString() +
                              " was closed (串口错误)\n");
}

// A loopback server that takes each connection and at once closes its own
// side of it, as a serial server does whose line is gone: the client reads
// the end of the stream while its request is still unanswered.
class HalfClosingServer {
public:
    HalfClosingServer() : listener_(testing::ListenOnLoopback(4))
    {
        thread_ = std::thread([this] {
            // Ends when the listener is shut down.
            for (int client; (client = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                ::shutdown(client, SHUT_WR);
                clients_.push_back(client);
            }
        });
    }
    ~HalfClosingServer()
    {
        ::shutdown(listener_.fd, SHUT_RDWR);
        thread_.join();
        ::close(listener_.fd);
        for (const int client : clients_) {
            ::close(client);
        }
    }
    HalfClosingServer(const HalfClosingServer&) = delete;
    HalfClosingServer& operator=(const HalfClosingServer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

private:
    testing::LoopbackListener listener_;
    std::vector<int> clients_;  // the thread's own until it ends
    std::thread thread_;
};

// A server that closes the connection holds no unit: a port failure, said on
// standard error, with no entry in the list of units.
TEST(ScanOverTcp, AServerThatClosesTheConnectionIsAPortFailure)
{
    HalfClosingServer server;
    ASSERT_NE(server.port(), 0);
    const std::string address = "tcp://127.0.0.1:" + std::to_string(server.port());
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        QStringList scan{"--port", QString::fromStdString(address), "--timeout", "1000", "scan"};
        if (json) {
            scan << "--json";
        }
        QProcess process;
        Start(process, scan);
        const Result result = Finish(process);
        EXPECT_EQ(result.code, 3) << result.err;
        EXPECT_EQ(result.out, json ? "[\n]\n" : "");
        EXPECT_EQ(result.err, "corvanta-cli: " + address + ": the serial server sets the line, so the scan tries it once\n"
                              "corvanta-cli: the port failed: the connection to " + address + " was closed (串口错误)\n"
                              "corvanta-cli: no unit found; a port failed\n");
    }
}

// A station's line on a server that goes away waits for it, as for a pulled
// adapter, and goes on once it listens again.
TEST_F(OverTcp, AStationLineReconnectsToItsServer)
{
    QFile batch(files.filePath("batch.json"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write(R"({"current_upper": 3000})");
    batch.close();
    const std::string name = address.toStdString();
    QProcess process;
    Start(process, WithPort({"--port", files.filePath("missing"), "save", batch.fileName(), "--each"}));
    std::string out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, name + ": unit 1: done\n")) << out;
    server.kill();
    ASSERT_TRUE(server.waitForFinished(5000));
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out,
                        name + ": waiting for the port: the port failed: the connection to " + name +
                            " was closed (串口错误)\n"))
        << out;
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out,
                        name + ": waiting for the port: cannot connect to " + name +
                            ": connection refused (nothing listens on that port) (串口错误)\n"))
        << out;
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, name + ": the port is open\n")) << out;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 3) << result.err;  // the missing port
    EXPECT_NE((out + result.out).find(name + ": units done: 1, failed: 0; waited for the port 1 time(s)\n"),
              std::string::npos)
        << out + result.out;
}

// Connections from this host to 127.0.0.1:port still waiting for the host's
// answer (SYN_SENT), in the kernel's table.
int Connecting(std::uint16_t port)
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray remote = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    int count = 0;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        count += fields.size() > 3 && fields[2] == remote && fields[3] == "02" ? 1 : 0;  // 02: SYN_SENT
    }
    return count;
}

// A stop ends a connection that the host does not answer at once, not
// after the connect timeout: with the stop's exit code, or as the normal end
// of a watch or a station.
TEST(ConnectOverTcp, AStopEndsAConnectionInProgress)
{
    const testing::FullListener full;
    ASSERT_TRUE(full.full()) << "could not fill a listening socket's queue";
    const std::string address = "tcp://127.0.0.1:" + std::to_string(full.port());
    const std::string interrupted = "corvanta-cli: interrupted while connecting to " + address + "\n";
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QFile batch(files.filePath("batch.json"));
    ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
    batch.write(R"({"current_upper": 3000})");
    batch.close();
    struct Case {
        QStringList command;
        int code;
        std::string err;
        std::string out;
    };
    const Case cases[] = {
        {{"read"}, 130, interrupted, ""},
        {{"preset", "5"}, 130, interrupted, ""},
        {{"scan"},
         130,
         "corvanta-cli: " + address + ": the serial server sets the line, so the scan tries it once\n" + interrupted,
         ""},
        {{"watch"}, 0, "", ""},
        {{"save", batch.fileName(), "--each"}, 0, "", "units done: 0, failed: 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.join(' ').toStdString());
        const int before = Connecting(full.port());
        QProcess process;
        Start(process, QStringList{"--port", QString::fromStdString(address)} + c.command);
        const QDeadlineTimer deadline(5000);
        while (Connecting(full.port()) <= before && !deadline.hasExpired() && !process.waitForFinished(5)) {
        }
        ASSERT_GT(Connecting(full.port()), before) << "the program did not connect";
        QElapsedTimer elapsed;
        elapsed.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const Result result = Finish(process);
        EXPECT_LT(elapsed.elapsed(), 1000);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, c.out);
    }
}

// Qt Network and the libraries under it are loaded by a run on a tcp://
// port, and by no other.
TEST_F(OverTcp, OnlyANetworkPortLoadsTheNetworkLayer)
{
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "tcp://" : "serial");
        QProcess process;
        Start(process, {"--port", network ? address : pty, "--timeout", "1000", "watch"});
        std::string seen;
        ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, seen, "\n")) << "the watch never answered";
        QFile maps("/proc/" + QString::number(process.processId()) + "/maps");
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_EQ(mapped.contains("/libQt6Network.so"), network);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        const Result result = Finish(process);
        EXPECT_EQ(result.code, 0) << result.err;
    }
}

// A program without its TCP module still runs on serial ports; a tcp://
// port fails as a port does, and the reason is said once.
TEST(ConnectOverTcp, WithoutItsModuleATcpPortFailsAndSaysWhy)
{
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.filePath("corvanta-cli");
    ASSERT_TRUE(QFile::copy(CORVANTA_CLI_PATH, program));
    const std::string address = "tcp://127.0.0.1:" + std::to_string(FreePort());
    QProcess process;
    process.start(program, {"--port", QString::fromStdString(address), "read"});
    ASSERT_TRUE(process.waitForStarted(5000));
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 3) << result.err;
    const std::string told = "corvanta-cli: tcp:// ports cannot be used: no corvanta-tcp.so in ";
    const std::string failed = "corvanta-cli: cannot connect to " + address + ": the port failed (串口错误)\n";
    EXPECT_TRUE(result.err.starts_with(told)) << result.err;
    EXPECT_NE(result.err.find(" or " + alone.path().toStdString() + "\n" + failed), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with(failed)) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
}

struct RefusalCase {
    const char* name;
    QString port;  // %1: a port nobody listens on
    int code;
    const char* message;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, EndAtOnceWithTheReason)
{
    const RefusalCase& c = GetParam();
    QElapsedTimer elapsed;
    elapsed.start();
    QProcess process;
    Start(process, {"--port", c.port.contains("%1") ? c.port.arg(FreePort()) : c.port, "read"});
    const Result result = Finish(process);
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_LT(elapsed.elapsed(), 2000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"Refused", "tcp://127.0.0.1:%1", 3,
                    ": connection refused (nothing listens on that port) (串口错误)\n"},
        RefusalCase{"NoPortNumber", "tcp://127.0.0.1", 2, "--port takes tcp://HOST:PORT with a port from 1 to 65535"},
        RefusalCase{"PortOutOfRange", "tcp://127.0.0.1:65536", 2, "not 'tcp://127.0.0.1:65536'"}),
    [](const auto& info) { return std::string(info.param.name); });

// listen through the server, on a line where another master reads the unit.
class ListenOverTcp : public OverTcp {
protected:
    std::string ServedDevice() override
    {
        line.OpenDevice(bus.path(0));
        return bus.path(2);
    }
    testing::PtyBus bus{3};
};

TEST_F(ListenOverTcp, SeesAnotherMastersReadAndSendsNothing)
{
    QProcess listener;
    Start(listener, WithPort({"listen"}));
    std::string err;
    ASSERT_TRUE(WaitFor(listener, QProcess::StandardError, err, "nothing is sent")) << err;
    QProcess master;
    Start(master, {"--port", QString::fromStdString(bus.path(1)), "read"});
    ASSERT_EQ(Finish(master).code, 0);
    std::string out;
    ASSERT_TRUE(WaitFor(listener, QProcess::StandardOutput, out, "position=42")) << out;
    ::kill(static_cast<pid_t>(listener.processId()), SIGINT);
    const Result result = Finish(listener);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE((err + result.err).find("frames: 4, requests: 2, answers: 2, requests without an answer: 0"),
              std::string::npos)
        << err + result.err;
    EXPECT_NE(out.find("request   address 0  function 3  registers 0-20  CRC ok"), std::string::npos) << out;
    EXPECT_EQ(bus.written(2), 0u);
}

}  // namespace
}  // namespace corvanta
