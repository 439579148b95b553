// The command line's flows in-process on virtual time: each command against
// simulated units behind fake ports, so a flow's every step, and what the
// unit holds after it, is checked without a process or a real timeout.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <numeric>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Mbap.h"
#include "tests/support/Fakes.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/Frames.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Listen.h"
#include "tools/cli/Station.h"
#include "tools/encoder-sim/EncoderSimulator.h"

namespace corvanta::cli {
namespace {

using std::chrono::milliseconds;
using testing::Bytes;
using testing::VirtualClock;
using testing::VirtualTimer;

// A unit on a port, at its own line settings; nothing there when absent.
struct Socket {
    std::optional<sim::EncoderSimulator> unit;
    bool exists = true;
    std::vector<std::string> requests;  // every frame written to it, in hex
    bool requestToSend = true;          // as an opening leaves it: raised
};

// A port whose far side answers on virtual time.
class VirtualPort : public SerialPort {
public:
    explicit VirtualPort(VirtualClock& clock) : clock_(clock) {}
    ~VirtualPort() override { *alive_ = false; }

    PortError Probe(const std::string&) override { return PortError::None; }
    bool Close() override
    {
        open_ = false;
        return true;
    }
    bool IsOpen() const override { return open_; }
    void DiscardInput() override { input_.clear(); }
    void DiscardOutput() override {}
    std::vector<std::uint8_t> ReadAll() override { return std::exchange(input_, {}); }
    void SetEvents(PortEvents* events) override { events_ = events; }

    // The adapter is pulled.
    void Break()
    {
        if (open_ && events_ != nullptr) {
            events_->PortBroke(PortError::LineGone);
        }
    }

protected:
    // The bytes arrive afterMs from now, if the port is still open then.
    void ArriveAfter(std::int64_t afterMs, std::vector<std::uint8_t> bytes)
    {
        clock_.After(afterMs, [this, alive = std::weak_ptr<bool>(alive_), bytes = std::move(bytes)] {
            if (!alive.expired() && open_) {
                input_.insert(input_.end(), bytes.begin(), bytes.end());
                if (events_ != nullptr) {
                    events_->BytesWaiting();
                }
            }
        });
    }

    VirtualClock& clock_;
    bool open_ = false;

private:
    std::vector<std::uint8_t> input_;
    PortEvents* events_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A serial port whose far side is a simulated unit answering on virtual time.
class SimulatedPort final : public VirtualPort {
public:
    SimulatedPort(VirtualClock& clock, std::map<std::string, Socket>& sockets) : VirtualPort(clock), sockets_(sockets) {}

    PortError Open(const std::string& device, const LineSettings& settings) override
    {
        const auto socket = sockets_.find(device);
        if (socket == sockets_.end() || !socket->second.exists) {
            return PortError::NoSuchDevice;
        }
        device_ = device;
        settings_ = settings;
        open_ = true;
        socket->second.requestToSend = requestToSend_;
        return PortError::None;
    }
    bool SetRequestToSend(bool on) override
    {
        requestToSend_ = on;
        if (open_) {
            sockets_.at(device_).requestToSend = on;
        }
        return true;
    }
    // Bytes another master or unit puts on the line, after ms.
    void DeliverAfter(std::int64_t ms, Bytes bytes) { ArriveAfter(ms, std::move(bytes)); }
    PortError Write(std::span<const std::uint8_t> bytes) override
    {
        Socket& socket = sockets_.at(device_);
        if (!socket.exists) {
            return PortError::LineGone;
        }
        socket.requests.push_back(testing::ToHex(bytes));
        if (!socket.unit) {
            return PortError::None;
        }
        const sim::LineView seen{settings_.baudRate, settings_.parity, true};
        const sim::Answer answer = socket.unit->HandleRequest(bytes, clock_.now(), seen);
        std::int64_t delay = 0;
        for (const sim::AnswerChunk& chunk : answer.chunks) {
            delay += std::max<std::int64_t>(chunk.delayMs, 1);
            ArriveAfter(delay, chunk.bytes);
        }
        return PortError::None;
    }

private:
    std::map<std::string, Socket>& sockets_;
    std::string device_;
    LineSettings settings_;
    bool requestToSend_ = true;
};

// A Modbus TCP gateway in front of simulated units on one line at 115200
// 8N1: each request goes to its unit id; the unit's answer comes back a
// millisecond later, the gateway's 0x0B after its wait when no unit answers,
// nothing for unit id 0, and 0x0A while it has no path to the line.
struct Gateway {
    std::vector<sim::EncoderSimulator> units;
    std::int64_t waitMs = 50;
    bool pathUnavailable = false;
    std::vector<int> unitIds;  // of every request, in order
};

class GatewayPort final : public VirtualPort {
public:
    GatewayPort(VirtualClock& clock, std::map<std::string, Gateway>& gateways) : VirtualPort(clock), gateways_(gateways)
    {
    }

    // device: tcp://HOST:PORT, as the connection is made.
    PortError Open(const std::string& device, const LineSettings&) override
    {
        if (!gateways_.contains(device)) {
            return PortError::ConnectionRefused;
        }
        device_ = device;
        open_ = true;
        return PortError::None;
    }
    // The client writes one request at a time, each whole.
    PortError Write(std::span<const std::uint8_t> bytes) override
    {
        Gateway& gateway = gateways_.at(device_);
        const std::uint8_t unit = MbapUnit(bytes);
        const std::span<const std::uint8_t> pdu = MbapPdu(bytes);
        gateway.unitIds.push_back(unit);
        const auto reply = [&](std::int64_t afterMs, std::span<const std::uint8_t> answer) {
            ArriveAfter(afterMs, MbapFrame(MbapTransaction(bytes), unit, answer));
        };
        if (gateway.pathUnavailable) {
            reply(1, ExceptionPdu(pdu[0], kGatewayPathUnavailable));
            return PortError::None;
        }
        const std::vector<std::uint8_t> rtu = RtuFrame(unit, pdu);
        const sim::LineView line{115200, Parity::None, true};
        for (sim::EncoderSimulator& simulator : gateway.units) {
            const std::vector<std::uint8_t> answer = simulator.HandleRequest(rtu, clock_.now(), line).Bytes();
            if (!answer.empty() && unit != 0) {
                reply(1, RtuPdu(std::span<const std::uint8_t>(answer)));
                return PortError::None;
            }
        }
        if (unit != 0) {
            reply(gateway.waitMs, ExceptionPdu(pdu[0], kGatewayTargetFailedToRespond));
        }
        return PortError::None;
    }

private:
    std::map<std::string, Gateway>& gateways_;
    std::string device_;
};

class VirtualEnvironment final : public LineEnvironment {
public:
    std::unique_ptr<SerialPort> MakePort(const LineOptions& options) override
    {
        std::unique_ptr<VirtualPort> port;
        if (IsGatewayPort(options.port)) {
            port = std::make_unique<GatewayPort>(clock, gateways);
        } else {
            port = std::make_unique<SimulatedPort>(clock, sockets);
        }
        ports.push_back(port.get());
        return port;
    }
    std::unique_ptr<Timer> MakeTimer(milliseconds interval) override
    {
        return std::make_unique<VirtualTimer>(clock, interval.count());
    }
    std::chrono::microseconds Now() override { return milliseconds(clock.now()); }
    void Post(std::function<void()> fn) override { clock.After(0, std::move(fn)); }

    VirtualClock clock;
    std::map<std::string, Socket> sockets;
    std::map<std::string, Gateway> gateways;  // by connection, tcp://HOST:PORT
    std::vector<VirtualPort*> ports;
};

class FlowTest : public ::testing::Test {
protected:
    // Runs the flow on virtual time until it ends, at most limitMs.
    std::optional<ExitCode> Run(Task<ExitCode> flow, std::int64_t limitMs = 60000)
    {
        std::optional<ExitCode> code;
        Spawn<ExitCode>(std::move(flow), [&code](ExitCode result) { code = result; });
        for (std::int64_t t = 0; !code && t < limitMs; t += 10) {
            environment.clock.Advance(10);
        }
        ended = environment.clock.now();
        return code;
    }

    sim::EncoderSimulator& Plug(const std::string& device, const sim::UnitSettings& settings = {1, 115200})
    {
        Socket& socket = environment.sockets[device];
        socket.unit.emplace();
        socket.unit->SetUnitSettings(settings);
        socket.unit->SetSettingsTakeEffect(sim::SettingsTakeEffect::AfterAnswer);
        return *socket.unit;
    }

    static LineOptions On(const std::string& device)
    {
        LineOptions options;
        options.port = device;
        return options;
    }

    // A unit on the line behind the gateway whose connection is tcp://host:502.
    sim::EncoderSimulator& PlugBehind(const std::string& host, std::uint16_t address,
                                      sim::SettingsTakeEffect when = sim::SettingsTakeEffect::AfterAnswer)
    {
        sim::EncoderSimulator& unit = Behind(host).units.emplace_back();
        unit.SetUnitSettings({address, 115200});
        unit.SetSettingsTakeEffect(when);
        return unit;
    }
    Gateway& Behind(const std::string& host) { return environment.gateways["tcp://" + host + ":502"]; }

    static LineOptions Through(const std::string& host, std::uint8_t address)
    {
        LineOptions options = On("modbus-tcp://" + host);
        options.address = address;
        return options;
    }

    struct Ran {
        std::optional<ExitCode> code;
        std::int64_t ms = 0;  // virtual time it took
        std::string out;
        std::string err;
    };
    // Run, with what the flow printed.
    Ran RunCapturing(Task<ExitCode> flow)
    {
        const std::int64_t start = environment.clock.now();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        Ran ran;
        ran.code = Run(std::move(flow));
        ran.out = ::testing::internal::GetCapturedStdout();
        ran.err = ::testing::internal::GetCapturedStderr();
        ran.ms = ended - start;
        return ran;
    }

    VirtualEnvironment environment;
    std::int64_t ended = 0;
};

TEST_F(FlowTest, EachCommandEndsWithItsCodeAndLeavesTheUnitAsItSays)
{
    struct Case {
        const char* name;
        std::function<Task<ExitCode>(LineEnvironment&, LineOptions)> flow;
        bool unit;  // a unit on the port
        ExitCode code;
        std::int64_t atMostMs;  // virtual time the flow may take
    };
    const Values moved{{ParameterAt(0).firstRegister, 1}, {ParameterAt(11).firstRegister, 8192}};
    const Case cases[] = {
        {"Read", [](LineEnvironment& e, LineOptions o) { return Read(e, o, true); }, true, ExitCode::Ok, 50},
        {"ReadOfASilentPort", [](LineEnvironment& e, LineOptions o) { return Read(e, o, false); }, false,
         ExitCode::NoAnswer, 500},
        {"Save", [&](LineEnvironment& e, LineOptions o) { return Save(e, o, moved); }, true, ExitCode::Ok, 100},
        {"Preset", [](LineEnvironment& e, LineOptions o) { return Preset(e, o, 100000); }, true, ExitCode::Ok, 100},
        {"Watch", [](LineEnvironment& e, LineOptions o) { return Watch(e, o, 3); }, true, ExitCode::Ok, 650},
        {"WatchOfASilentPort", [](LineEnvironment& e, LineOptions o) { return Watch(e, o, 3); }, false,
         ExitCode::NoAnswer, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.sockets.clear();
        environment.sockets["/dev/a"];
        if (c.unit) {
            Plug("/dev/a");
        }
        const std::int64_t start = environment.clock.now();
        EXPECT_EQ(Run(c.flow(environment, On("/dev/a"))), c.code);
        EXPECT_LE(ended - start, c.atMostMs);
    }
    // What the last save and preset left on the unit.
    environment.sockets.clear();
    sim::EncoderSimulator& unit = Plug("/dev/a");
    ASSERT_EQ(Run(Save(environment, On("/dev/a"), moved)), ExitCode::Ok);
    EXPECT_EQ(unit.Register(12), 8192);
    ASSERT_EQ(Run(Preset(environment, On("/dev/a"), 100000)), ExitCode::Ok);
    EXPECT_EQ(unit.Register(20), 100000 % 65536);
}

TEST_F(FlowTest, ASaveThatMovesTheUnitIsReadBackWhereItNowAnswers)
{
    sim::EncoderSimulator& unit = Plug("/dev/a");
    // Baud rate code 3 is 38400, parity code 1 odd.
    const Values changes{{ParameterAt(1).firstRegister, 3}, {ParameterAt(2).firstRegister, 1}};
    ASSERT_EQ(Run(Save(environment, On("/dev/a"), changes)), ExitCode::Ok);
    EXPECT_EQ(unit.SettingsInForce().baud, 38400);
    // The read-back went out after the acknowledgement, at the new settings.
    EXPECT_EQ(environment.sockets["/dev/a"].requests.size(), 3u);
}

TEST_F(FlowTest, ScanFindsAUnitAtItsOwnSettingsAndAGonePortIsAFailure)
{
    Plug("/dev/a", {7, 38400, Parity::Odd});
    environment.sockets["/dev/b"].exists = false;
    LineOptions options;
    options.timeout = milliseconds(100);
    EXPECT_EQ(Run(Scan(environment, options, {"/dev/a"}, true)), ExitCode::Ok);
    // 115200 and 57600 at three parities, then 38400 none before odd.
    EXPECT_EQ(environment.sockets["/dev/a"].requests.size(), 8u);
    EXPECT_EQ(Run(Scan(environment, options, {"/dev/a", "/dev/b"}, true)), ExitCode::Port);
}

TEST_F(FlowTest, AStationCommissionsUnitsOnItsLinesSideBySideOnOneThread)
{
    Plug("/dev/a");
    Plug("/dev/b");
    EachOptions each;
    each.ports = {"/dev/a", "/dev/b"};
    each.goneAfter = milliseconds(1000);
    const Values changes{{ParameterAt(11).firstRegister, 8192}};
    std::optional<ExitCode> code;
    Spawn<ExitCode>(Station(environment, On("/dev/a"), each, changes, {}),
                    [&code](ExitCode result) { code = result; });
    environment.clock.Advance(300);
    // Both units done at once, neither line waiting for the other.
    EXPECT_EQ(environment.sockets["/dev/a"].unit->Register(12), 8192);
    EXPECT_EQ(environment.sockets["/dev/b"].unit->Register(12), 8192);
    // Unplugged, then a new unit on line b only: it is done, a is waited for.
    environment.sockets["/dev/a"].unit.reset();
    environment.sockets["/dev/b"].unit.reset();
    environment.clock.Advance(2000);
    sim::EncoderSimulator& next = Plug("/dev/b");
    environment.clock.Advance(1000);
    EXPECT_EQ(next.Register(12), 8192);
    EXPECT_FALSE(code.has_value());
    environment.StopAll(SIGINT);
    environment.clock.Advance(10);
    EXPECT_EQ(code, ExitCode::Ok);
}

TEST_F(FlowTest, AStationLineWaitsForAPulledAdapterWhileTheOtherGoesOn)
{
    Plug("/dev/a");
    Plug("/dev/b");
    EachOptions each;
    each.ports = {"/dev/a", "/dev/b"};
    const Values changes{{ParameterAt(11).firstRegister, 8192}};
    std::optional<ExitCode> code;
    Spawn<ExitCode>(Station(environment, On("/dev/a"), each, changes, {}),
                    [&code](ExitCode result) { code = result; });
    environment.clock.Advance(300);
    // Line a's adapter is pulled, its unit with it: the port is gone from the
    // system until put back.
    environment.sockets["/dev/a"].exists = false;
    environment.sockets["/dev/a"].unit.reset();
    environment.ports[0]->Break();
    environment.sockets["/dev/b"].unit.reset();
    environment.clock.Advance(1500);
    sim::EncoderSimulator& next = Plug("/dev/b");
    environment.clock.Advance(1000);
    EXPECT_EQ(next.Register(12), 8192);
    // Back under the same name; then a new unit on it.
    environment.sockets["/dev/a"].exists = true;
    environment.clock.Advance(3000);
    sim::EncoderSimulator& back = Plug("/dev/a");
    back.SetRegister(12, 1);
    environment.clock.Advance(1000);
    EXPECT_EQ(back.Register(12), 8192);
    environment.StopAll(SIGTERM);
    environment.clock.Advance(10);
    EXPECT_EQ(code, ExitCode::Ok);
}

TEST_F(FlowTest, ThroughAGatewayEachCommandReachesItsUnitIdAndTheGatewaysWordIsSilence)
{
    struct Case {
        const char* name;
        std::function<Task<ExitCode>(LineEnvironment&, LineOptions)> flow;
        std::uint8_t address;
        bool pathUnavailable;
        ExitCode code;
        std::int64_t atMostMs;
        const char* err;  // in standard error; "" when it must be empty
    };
    const auto read = [](LineEnvironment& e, LineOptions o) { return Read(e, o, true); };
    const auto watch = [](LineEnvironment& e, LineOptions o) { return Watch(e, o, 3); };
    const Values changes{{ParameterAt(11).firstRegister, 8192}};
    const Case cases[] = {
        {"Read", read, 5, false, ExitCode::Ok, 50, ""},
        {"Save", [&](LineEnvironment& e, LineOptions o) { return Save(e, o, changes); }, 9, false, ExitCode::Ok, 50, ""},
        {"Preset", [](LineEnvironment& e, LineOptions o) { return Preset(e, o, 100000); }, 5, false, ExitCode::Ok, 50,
         ""},
        {"Watch", watch, 9, false, ExitCode::Ok, 650, ""},
        // The gateway's own answers end the wait at once, in its words.
        {"ReadOfAnAbsentUnit", read, 7, false, ExitCode::NoAnswer, 100,
         "corvanta-cli: the gateway modbus-tcp://gw got no answer from unit 7 (exception 0x0B, gateway target device "
         "failed to respond)\n"},
        {"ReadWithoutAPath", read, 5, true, ExitCode::NoAnswer, 50,
         "corvanta-cli: the gateway modbus-tcp://gw has no path to unit 5 (exception 0x0A, gateway path "
         "unavailable)\n"},
        {"WatchOfAnAbsentUnit", watch, 7, false, ExitCode::NoAnswer, 3500, "got no answer from unit 7 (exception 0x0B"},
        // Unit id 0 is the gateway's broadcast: the wait runs out, and the hint says why.
        {"ReadAtUnitIdZero", read, 0, false, ExitCode::NoAnswer, 3100,
         "corvanta-cli: no answer to the configuration read within 3000 ms; many gateways take unit id 0 as a "
         "broadcast and pass no answer back: give --address N (the unit's own address) or run scan\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.gateways.clear();
        PlugBehind("gw", 5);
        PlugBehind("gw", 9);
        Behind("gw").pathUnavailable = c.pathUnavailable;
        const Ran ran = RunCapturing(c.flow(environment, Through("gw", c.address)));
        EXPECT_EQ(ran.code, c.code);
        EXPECT_LE(ran.ms, c.atMostMs);
        if (*c.err == '\0') {
            EXPECT_EQ(ran.err, "");
        } else {
            EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
        }
        // Every request went to the unit id asked, and none elsewhere.
        EXPECT_FALSE(Behind("gw").unitIds.empty());
        for (const int unit : Behind("gw").unitIds) {
            EXPECT_EQ(unit, c.address);
        }
    }
    // What the save left on unit 9.
    environment.gateways.clear();
    PlugBehind("gw", 5);
    const sim::EncoderSimulator& nine = PlugBehind("gw", 9);
    ASSERT_EQ(Run(Save(environment, Through("gw", 9), changes)), ExitCode::Ok);
    EXPECT_EQ(nine.Register(12), 8192);
    EXPECT_EQ(Behind("gw").units[0].Register(12), 4096);
}

TEST_F(FlowTest, ScanThroughAGatewayAsksEveryUnitIdInTurnAndListsEachUnit)
{
    PlugBehind("gw", 5);
    PlugBehind("gw", 9);
    Behind("empty");
    LineOptions options;
    const Ran ran = RunCapturing(Scan(environment, options, {"modbus-tcp://gw"}, true));
    EXPECT_EQ(ran.code, ExitCode::Ok);
    std::vector<int> everyId(kLastUnitId);
    std::iota(everyId.begin(), everyId.end(), 1);
    EXPECT_EQ(Behind("gw").unitIds, everyId);
    // One at a time: each absent id ended by the gateway's 0x0B after its wait.
    EXPECT_LE(ran.ms, 245 * 50 + 100);
    const QJsonArray units = QJsonDocument::fromJson(QByteArray::fromStdString(ran.out)).array();
    ASSERT_EQ(units.size(), 2) << ran.out;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject unit = units[i].toObject();
        EXPECT_EQ(unit["port"].toString(), "modbus-tcp://gw");
        EXPECT_EQ(unit["address"].toInt(), i == 0 ? 5 : 9);
        EXPECT_TRUE(unit["baud"].isNull());
        EXPECT_TRUE(unit["parity"].isNull());
        EXPECT_EQ(unit["configuration"].toObject()["address"].toInt(), i == 0 ? 5 : 9);
    }
    EXPECT_EQ(ran.err, "corvanta-cli: modbus-tcp://gw: the gateway sets the line, so the scan tries unit ids 1 to 247\n");
    EXPECT_EQ(RunCapturing(Scan(environment, options, {"modbus-tcp://empty"}, false)).code, ExitCode::NoAnswer);
    const Ran refused = RunCapturing(Scan(environment, options, {"modbus-tcp://gw", "modbus-tcp://nowhere"}, false));
    EXPECT_EQ(refused.code, ExitCode::Port);
    EXPECT_NE(refused.out.find("modbus-tcp://gw address 9: baud_rate=115200 parity=无校验 protocol="), std::string::npos)
        << refused.out;
}

TEST_F(FlowTest, ASaveThatWouldTakeTheUnitOffTheGatewaysLineIsRefusedUnlessTheGatewayWillBeReset)
{
    // Baud rate code 3 is 38400.
    const Values faster{{ParameterAt(1).firstRegister, 3}};
    sim::EncoderSimulator& unit = PlugBehind("gw", 5);
    const Ran refused = RunCapturing(Save(environment, Through("gw", 5), faster));
    EXPECT_EQ(refused.code, ExitCode::InvalidInput);
    EXPECT_NE(refused.err.find("this save changes the unit's baud rate or parity to 38400 none, where the gateway's "
                               "line no longer reaches it; nothing was written"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Behind("gw").unitIds, std::vector<int>{5});  // the read alone
    EXPECT_EQ(unit.SettingsInForce().baud, 115200);

    LineOptions reset = Through("gw", 5);
    reset.gatewayWillBeReset = true;
    // The unit moves, and the gateway's line no longer reaches it.
    const Ran moved = RunCapturing(Save(environment, reset, faster));
    EXPECT_EQ(moved.code, ExitCode::NoAnswer);
    EXPECT_EQ(unit.SettingsInForce().baud, 38400);
    EXPECT_NE(moved.err.find("the save was sent and acknowledged, and is not verified"), std::string::npos) << moved.err;
    EXPECT_NE(moved.err.find("the gateway reaches the unit again once its line is at 38400 none"), std::string::npos)
        << moved.err;

    // A unit that takes the settings at its restart still answers: verified.
    environment.gateways.clear();
    PlugBehind("gw", 5, sim::SettingsTakeEffect::OnRestart);
    const Ran later = RunCapturing(Save(environment, reset, faster));
    EXPECT_EQ(later.code, ExitCode::Ok) << later.err;
    EXPECT_NE(later.out.find("the unit answers at 115200 none, address 5 still"), std::string::npos) << later.out;
}

TEST_F(FlowTest, ThroughAGatewayANewAddressIsFollowedByUnitId)
{
    sim::EncoderSimulator& unit = PlugBehind("gw", 5);
    const Ran ran = RunCapturing(Save(environment, Through("gw", 5), {{ParameterAt(0).firstRegister, 7}}));
    EXPECT_EQ(ran.code, ExitCode::Ok) << ran.err;
    EXPECT_EQ(unit.Register(0), 7);
    EXPECT_EQ(Behind("gw").unitIds, (std::vector<int>{5, 5, 7}));
}

// The gateway answers for an empty line (0x0B) or a line it has no path to
// (0x0A): no unit yet, never a failed unit or one still there.
TEST_F(FlowTest, AStationOnGatewayPortsTakesTheGatewaysWordForSilence)
{
    Behind("a");
    Behind("b").pathUnavailable = true;
    EachOptions each;
    each.ports = {"modbus-tcp://a", "modbus-tcp://b"};
    const Values changes{{ParameterAt(11).firstRegister, 8192}};
    std::optional<ExitCode> code;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Spawn<ExitCode>(Station(environment, Through("a", 1), each, changes, {}),
                    [&code](ExitCode result) { code = result; });
    environment.clock.Advance(1000);
    PlugBehind("a", 1);
    environment.clock.Advance(500);
    EXPECT_EQ(Behind("a").units[0].Register(12), 8192);
    // Unplugged: the gateway's 0x0B says it is gone; then the next unit.
    Behind("a").units.clear();
    environment.clock.Advance(2000);
    PlugBehind("a", 1).SetRegister(12, 1);
    environment.clock.Advance(1000);
    EXPECT_EQ(Behind("a").units[0].Register(12), 8192);
    EXPECT_FALSE(code.has_value());
    environment.StopAll(SIGINT);
    environment.clock.Advance(10);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, ExitCode::Ok);
    EXPECT_NE(out.find("modbus-tcp://a: units done: 2, failed: 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("modbus-tcp://b: units done: 0, failed: 0\n"), std::string::npos) << out;
}

TEST_F(FlowTest, ListenDropsRtsSendsNothingAndEndsAtItsSecondsAStopOrAPortFailure)
{
    struct Case {
        const char* name;
        ListenOptions listen;
        std::function<void(VirtualEnvironment&)> during;  // at 300 ms
        ExitCode code;
        std::int64_t endsByMs;
    };
    const Case cases[] = {
        {"--seconds 1", {false, std::nullopt, std::nullopt, milliseconds(1000)}, [](VirtualEnvironment&) {}, ExitCode::Ok, 1100},
        {"--count 2", {true, std::nullopt, 2, std::nullopt}, [](VirtualEnvironment&) {}, ExitCode::Ok, 200},
        {"a stop signal", {}, [](VirtualEnvironment& e) { e.StopAll(SIGINT); }, ExitCode::Ok, 400},
        {"a pulled adapter", {}, [](VirtualEnvironment& e) { e.ports.back()->Break(); }, ExitCode::Port, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualEnvironment environment;
        environment.sockets["/dev/a"];
        std::optional<ExitCode> code;
        Spawn<ExitCode>(Listen(environment, On("/dev/a"), c.listen), [&code](ExitCode result) { code = result; });
        ASSERT_FALSE(environment.ports.empty());
        auto& port = dynamic_cast<SimulatedPort&>(*environment.ports.back());
        // Another master's read and the unit's answer; another read with
        // the answer, as a chunked adapter delivers them.
        port.DeliverAfter(100, testing::kReadPosition);
        Bytes two = testing::kPositionAnswer;
        two.insert(two.end(), testing::kReadPosition.begin(), testing::kReadPosition.end());
        port.DeliverAfter(103, two);
        ::testing::internal::CaptureStdout();
        environment.clock.After(300, [&] { c.during(environment); });
        for (std::int64_t t = 0; !code && t < 5000; t += 10) {
            environment.clock.Advance(10);
        }
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code);
        EXPECT_LE(environment.clock.now(), c.endsByMs);
        // Each frame on a line of its own, and no more than --count.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.listen.count.value_or(3)) << out;
        EXPECT_FALSE(environment.sockets["/dev/a"].requestToSend);
        EXPECT_TRUE(environment.sockets["/dev/a"].requests.empty());
    }
}

}  // namespace
}  // namespace corvanta::cli
