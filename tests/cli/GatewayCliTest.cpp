// corvanta-cli on a modbus-tcp:// port: the tests' own Modbus TCP gateway on
// the loopback, in front of simulated units on a pseudo-terminal, as a
// protocol-converting gateway stands in front of a plant's RS-485 line.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/cli/CliProcess.h"
#include "tests/support/TestGateway.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta {
namespace {

using std::chrono::milliseconds;
using testing::Finish;
using testing::GatewayFault;
using testing::GatewayOptions;
using testing::Result;
using testing::Start;
using testing::TestGateway;
using testing::WaitFor;

// Units at addresses 5 and 9 on one line behind a gateway.
struct Bus {
    // The defaults suit most cases here; the scan passes its own options because it has to sit
    // through hundreds of ids that nobody answers.
    explicit Bus(GatewayOptions options = {milliseconds(50), 1, milliseconds(2)})
    {
        line.SetSpeed(0);
        // This is the unit the line already has, index 0: address 5, with its position preset to
        // 42, the value the read tests look for.
        line.WithSimulator([](sim::EncoderSimulator& s) {
            s.SetUnitSettings({5, 115200});
            s.PresetPosition(42, 0);
        });
        sim::EncoderSimulator nine;
        nine.SetUnitSettings({9, 115200});
        line.AddUnit(nine);
        // The order matters: the gateway needs the path that OpenPty returns, and the line is
        // already started when the gateway is built on it.
        const std::string pty = line.OpenPty();
        line.Start();
        gateway.emplace(pty, options);
    }

    // Takes the unit's place on the line, not its address: 0 is the unit at address 5, 1 the one
    // at address 9. It looks at the simulator directly, so a test can check a write without going
    // through the CLI or the gateway.
    std::uint16_t Register(std::size_t unit, int index)
    {
        return line.WithUnit(unit, [index](sim::EncoderSimulator& s) { return s.Register(index); });
    }

    sim::SimulatedLine line;
    // Optional because it can only be built once the constructor body has the pty path. Declared
    // after the line, it is destroyed first, while the line behind it still exists.
    std::optional<TestGateway> gateway;
};

// Each test gets a fresh Bus, so a fault set on the gateway or a register saved in one case does
// not carry over into the next.
class ThroughGateway : public ::testing::Test {
protected:
    // Port 0 would mean the gateway has no port to connect to; a fatal failure here keeps the test
    // body from running at all.
    void SetUp() override { ASSERT_NE(bus.gateway->port(), 0); }

    // Room for a loaded machine, unless the case gives its own timeout.
    Result Run(QStringList arguments)
    {
        // The default goes after the caller's arguments: "--address 5 read" runs as "--port
        // <gateway> --address 5 read --timeout 1000". Only the exact word --timeout counts as the
        // case's own.
        if (!arguments.contains("--timeout")) {
            arguments << "--timeout" << "1000";
        }
        QProcess process;
        Start(process, QStringList{"--port", address()} + arguments);
        return Finish(process);
    }

    QString address() const { return QString::fromStdString(bus.gateway->address()); }

    Bus bus;
};

// The steps build on one another: the preset to 77 has to come before the watch that expects to
// see 77.
TEST_F(ThroughGateway, EachCommandReachesTheUnitItNames)
{
    const Result read = Run({"--address", "5", "read"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("position             当前位置    42\n"), std::string::npos) << read.out;
    EXPECT_EQ(read.err, "");

    // The gateway's line is its own.
    const Result settings = Run({"--address", "5", "--baud", "9600", "read"});
    EXPECT_EQ(settings.code, 0) << settings.err;
    // The ignored option is reported on stderr only; the read still succeeds with code 0.
    EXPECT_EQ(settings.err, "corvanta-cli: --baud and --parity do not apply to " + address().toStdString() +
                                ": the gateway's own line settings do\n");

    const Result json = Run({"--address", "9", "read", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    // Output that is not valid JSON parses to an empty object, whose address reads as 0, so this
    // one check also covers malformed output.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["address"].toInt(), 9) << json.out;

    const Result save = Run({"--address", "9", "save", "current_upper=3000"});
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(save.out, "current_upper: 3276 -> 3000\nsaved and verified\n");
    // Register 9 holds current_upper. Unit 9 must show the new 3000 while unit 5 keeps 3276, which
    // proves the write went to the addressed unit alone.
    EXPECT_EQ(bus.Register(1, 9), 3000);
    EXPECT_EQ(bus.Register(0, 9), 3276);

    const Result preset = Run({"--address", "5", "preset", "77"});
    EXPECT_EQ(preset.code, 0) << preset.err;
    EXPECT_EQ(preset.out, "position 77\n");

    const Result watch = Run({"--address", "5", "watch", "--count", "2"});
    EXPECT_EQ(watch.code, 0) << watch.err;
    EXPECT_NE(watch.out.find(" 77\n"), std::string::npos) << watch.out;

    // Every request went to the unit id given.
    for (const int unit : bus.gateway->UnitIds()) {
        EXPECT_TRUE(unit == 5 || unit == 9) << unit;
    }
}

TEST_F(ThroughGateway, TheGatewaysOwnAnswersAndUnitIdZeroEndWithFourInTheirWords)
{
    const std::string gateway = address().toStdString();
    const Result absent = Run({"--address", "7", "read"});
    EXPECT_EQ(absent.code, 4) << absent.err;
    EXPECT_EQ(absent.err, "corvanta-cli: the gateway " + gateway +
                              " got no answer from unit 7 (exception 0x0B, gateway target device failed to respond)\n");

    // Unit id 0 is the gateway's broadcast: no answer, and the hint.
    const Result broadcast = Run({"--timeout", "300", "read"});
    // Without --address the request goes to unit id 0. The case's own 300 replaces the default
    // timeout and turns up again in the message below.
    EXPECT_EQ(broadcast.code, 4) << broadcast.err;
    EXPECT_EQ(broadcast.err,
              "corvanta-cli: no answer to the configuration read within 300 ms; many gateways take unit id 0 as a "
              "broadcast and pass no answer back: give --address N (the unit's own address) or run scan\n");

    // Set last, since the fault stays on and the two cases above need the gateway to work
    // normally.
    bus.gateway->SetFault(GatewayFault::PathUnavailable);
    const Result noPath = Run({"--address", "5", "read"});
    EXPECT_EQ(noPath.code, 4) << noPath.err;
    EXPECT_EQ(noPath.err, "corvanta-cli: the gateway " + gateway +
                              " has no path to unit 5 (exception 0x0A, gateway path unavailable)\n");
}

TEST_F(ThroughGateway, AnAnswerUnderAnotherTransactionIdIsNotTaken)
{
    // Each true answer comes after a refusal under another transaction id.
    bus.gateway->SetFault(GatewayFault::WrongTransaction);
    const Result read = Run({"--address", "5", "read", "--trace"});
    EXPECT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.out.find("当前位置    42\n"), std::string::npos) << read.out;
    // 83 is function code 3 with the error bit 0x80 set, and 04 is the exception code. The trace
    // has to show this frame as passed over, while the position still comes from the true answer.
    EXPECT_NE(read.err.find("83 04  (not the answer to the request)"), std::string::npos) << read.err;
}

TEST_F(ThroughGateway, AConnectionDroppedMidAnswerOrRefusedIsAPortFailure)
{
    bus.gateway->SetFault(GatewayFault::DropMidAnswer);
    const Result dropped = Run({"--address", "5", "read"});
    EXPECT_EQ(dropped.code, 3) << dropped.err;
    EXPECT_EQ(dropped.err, "corvanta-cli: the port failed: the connection to " + address().toStdString() +
                               " was closed (串口错误)\n");

    // Listening without a port number lets the system pick a free one. The number must be read
    // before close(), after which nothing listens there and a connection is refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString nobody = "modbus-tcp://127.0.0.1:" + QString::number(probe.serverPort());
    probe.close();
    QProcess process;
    // Started by hand because Run would put the fixture's own gateway in as --port.
    Start(process, {"--port", nobody, "--address", "5", "read"});
    const Result refused = Finish(process);
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_EQ(refused.err, "corvanta-cli: cannot connect to " + nobody.toStdString() +
                               ": connection refused (nothing listens on that port) (串口错误)\n");
}

TEST_F(ThroughGateway, ASaveThatWouldTakeTheUnitOffTheGatewaysLineIsRefused)
{
    const Result refused = Run({"--address", "5", "save", "baud_rate=38400"});
    EXPECT_EQ(refused.code, 7) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "corvanta-cli: this save changes the unit's baud rate or parity to 38400 none, where the "
                           "gateway's line no longer reaches it; nothing was written (--gateway-will-be-reset: the "
                           "gateway's line will be set to it)\n");
    // The unit still holds its old baud code, so the refusal came before any write to it.
    EXPECT_EQ(bus.Register(0, 1), 5);  // 115200
    // Said for a gateway port only.
    QProcess process;
    Start(process, {"--port", "COM1", "save", "baud_rate=38400", "--gateway-will-be-reset"});
    EXPECT_EQ(Finish(process).code, 2);
}

// Needs no Bus: the program must turn these down from the text alone. 0 and 65536 lie just outside
// the range 1 to 65535; the others are a bare IPv6 address and an empty host.
TEST(GatewayPorts, AreCheckedBeforeAnythingIsSent)
{
    for (const char* port : {"modbus-tcp://127.0.0.1:0", "modbus-tcp://127.0.0.1:65536", "modbus-tcp://::1",
                             "modbus-tcp://"}) {
        SCOPED_TRACE(port);
        QProcess process;
        Start(process, {"--port", port, "read"});
        const Result result = Finish(process);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err.find("--port takes modbus-tcp://HOST[:PORT] with a port from 1 to 65535"),
                  std::string::npos)
            << result.err;
    }
}

// Scan asks every unit id in turn and finds both units on the line; the
// gateway's short wait keeps the 245 empty ids brief.
TEST(ScanThroughGateway, FindsEachUnitOnTheLine)
{
    Bus bus({milliseconds(25), 0, milliseconds(1)});
    ASSERT_NE(bus.gateway->port(), 0);
    QProcess process;
    Start(process, {"--port", QString::fromStdString(bus.gateway->address()), "scan", "--json"});
    // The ids are tried one after another and 245 of them get no unit's answer, so this run has an
    // explicit limit of a minute.
    const Result result = Finish(process, 60000);
    EXPECT_EQ(result.code, 0) << result.err;
    const QJsonArray units = QJsonDocument::fromJson(QByteArray::fromStdString(result.out)).array();
    // Fatal, because the loop below indexes both entries.
    ASSERT_EQ(units.size(), 2) << result.out;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject unit = units[i].toObject();
        EXPECT_EQ(unit["address"].toInt(), i == 0 ? 5 : 9);
        // isNull() is true only for a key that is present with the value null; a missing key would
        // be undefined and fail. The line's settings belong to the gateway, so the scan has none
        // to report.
        EXPECT_TRUE(unit["baud"].isNull());
        EXPECT_TRUE(unit["parity"].isNull());
        // The address inside the configuration must agree with the unit id that was asked.
        EXPECT_EQ(unit["configuration"].toObject()["address"].toInt(), i == 0 ? 5 : 9);
    }
    // UnitIds keeps repeats, so 247 entries mean one request for each id, with no second request
    // to the two units found.
    EXPECT_EQ(bus.gateway->UnitIds().size(), 247u);
    EXPECT_EQ(result.err, "corvanta-cli: " + bus.gateway->address() +
                              ": the gateway sets the line, so the scan tries unit ids 1 to 247\n");
}

// Two gateways, a station line on each; the gateway's 0x0B for a unit not
// yet there is no failed unit.
TEST(StationThroughGateways, CommissionsAUnitBehindEach)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString batch = testing::WriteFile(files, "batch.json", R"({"current_upper": 3000})");
    Bus a;
    Bus b;
    // Silent before the program starts, so the second station finds no unit at first.
    b.line.SetFault(sim::FaultMode::Silent());
    const std::string first = a.gateway->address();
    const std::string second = b.gateway->address();
    QProcess process;
    Start(process, {"--port", QString::fromStdString(first), "--port", QString::fromStdString(second), "--address",
                    "5", "save", batch, "--each"});
    std::string out;
    // The first station finishes while the second still has nobody to talk to, so neither waits
    // for the other. The output read so far gathers in out for the later checks.
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, first + ": unit 1: done\n")) << out;
    // The gateway answers 0x0B for the silent unit meanwhile, again and again.
    const QDeadlineTimer deadline(10000);
    while (b.gateway->UnitIds().size() < 3 && !deadline.hasExpired()) {
        // Serves as the pause between polls and also collects output, so that a "failed" line
        // printed meanwhile is not missed below.
        process.waitForReadyRead(20);
        out += process.readAllStandardOutput().toStdString();
    }
    // Tells three requests seen from a loop that merely ran into its ten seconds.
    ASSERT_GE(b.gateway->UnitIds().size(), 3u);
    EXPECT_EQ(out.find(second + ": unit 1: failed"), std::string::npos) << out;
    // The unit now appears, and the same run must pick it up and finish it.
    b.line.SetFault(sim::FaultMode::None());
    ASSERT_TRUE(WaitFor(process, QProcess::StandardOutput, out, second + ": unit 1: done\n")) << out;
    EXPECT_EQ(a.Register(0, 9), 3000);
    EXPECT_EQ(b.Register(0, 9), 3000);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Result result = Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    // The totals may arrive before or after the last wait returned, so both pieces of output are
    // searched together.
    EXPECT_NE((out + result.out).find("units done: 2, failed: 0\n"), std::string::npos) << out + result.out;
}

TEST_F(ThroughGateway, ACaptureHoldsTheAdusAsTheyWentAndTheTraceNamesTheValues)
{
    QTemporaryDir files;
    const QString capture = files.filePath("gateway.pcapng");
    const Result read = Run({"--address", "5", "read", "--pcap", capture, "--trace"});
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_NE(read.err.find("position="), std::string::npos) << read.err;
    QProcess tshark;
    tshark.start("tshark", {"-r", capture, "-T", "fields", "-E", "separator=,", "-e", "mbtcp.unit_id", "-e",
                            "modbus.func_code", "-e", "modbus.reference_num", "-e", "modbus.word_cnt"});
    // Also fails when tshark is not installed, since a process that never started cannot finish.
    ASSERT_TRUE(tshark.waitForFinished(30000));
    // One row per ADU: unit, function, first register, count. Two reads show up, 21 registers from
    // 0 (0 to 20) and then 2 from 21 (21 and 22), each followed by its answer, for which the last
    // two fields are blank.
    EXPECT_EQ(tshark.readAllStandardOutput().toStdString(), "5,3,0,21\n5,3,,\n5,3,21,2\n5,3,,\n");
}

TEST_F(ThroughGateway, ListenIsRefused)
{
    const Result listen = Run({"listen"});
    EXPECT_EQ(listen.code, 2);
    // Other argument errors end with 2 as well, so the text is what pins down the reason.
    EXPECT_NE(listen.err.find("not a gateway's modbus-tcp://"), std::string::npos) << listen.err;
}

}  // namespace
}  // namespace corvanta
