// The command line's flows in-process on virtual time: each command against
// simulated units behind fake ports, so a flow's every step, and what the
// unit holds after it, is checked without a process or a real timeout.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Fakes.h"
#include "tests/support/VirtualClock.h"
#include "tools/cli/Commands.h"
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
};

// A serial port whose far side is a simulated unit answering on virtual time.
class SimulatedPort final : public SerialPort {
public:
    SimulatedPort(VirtualClock& clock, std::map<std::string, Socket>& sockets) : clock_(clock), sockets_(sockets) {}
    ~SimulatedPort() override { *alive_ = false; }

    PortError Probe(const std::string&) override { return PortError::None; }
    PortError Open(const std::string& device, const LineSettings& settings) override
    {
        const auto socket = sockets_.find(device);
        if (socket == sockets_.end() || !socket->second.exists) {
            return PortError::NoSuchDevice;
        }
        device_ = device;
        settings_ = settings;
        open_ = true;
        return PortError::None;
    }
    bool Close() override
    {
        open_ = false;
        return true;
    }
    bool IsOpen() const override { return open_; }
    void DiscardInput() override { input_.clear(); }
    void DiscardOutput() override {}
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
            clock_.After(delay, [this, alive = std::weak_ptr<bool>(alive_), bytes = chunk.bytes] {
                if (!alive.expired() && open_) {
                    input_.insert(input_.end(), bytes.begin(), bytes.end());
                    if (events_ != nullptr) {
                        events_->BytesWaiting();
                    }
                }
            });
        }
        return PortError::None;
    }
    std::vector<std::uint8_t> ReadAll() override { return std::exchange(input_, {}); }
    void SetEvents(PortEvents* events) override { events_ = events; }

    // The adapter is pulled.
    void Break()
    {
        if (open_ && events_ != nullptr) {
            events_->PortBroke(PortError::LineGone);
        }
    }

private:
    VirtualClock& clock_;
    std::map<std::string, Socket>& sockets_;
    std::string device_;
    LineSettings settings_;
    bool open_ = false;
    std::vector<std::uint8_t> input_;
    PortEvents* events_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class VirtualEnvironment final : public LineEnvironment {
public:
    std::unique_ptr<SerialPort> MakePort(const LineOptions&) override
    {
        auto port = std::make_unique<SimulatedPort>(clock, sockets);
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
    std::vector<SimulatedPort*> ports;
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

}  // namespace
}  // namespace corvanta::cli
