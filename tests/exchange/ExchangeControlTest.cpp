// The exchange control on the real link, a fake port and virtual time: what
// goes out on each tick, and the events and values it reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "exchange/ExchangeControl.h"
#include "serial/SerialLink.h"
#include "tests/support/Fakes.h"
#include "tests/support/Frames.h"
#include "tests/support/VirtualClock.h"

namespace corvanta {
namespace {

using namespace testing;  // the fakes, virtual time and the reference frames

// The switch has no default, so a compiler that checks enum switches can point out a status added
// without a name. The tests compare these texts after the prefix "status ".
const char* StatusName(ExchangeStatus status)
{
    switch (status) {
    case ExchangeStatus::Loading: return "loading";
    case ExchangeStatus::Closed: return "closed";
    case ExchangeStatus::Reading: return "reading";
    case ExchangeStatus::Saving: return "saving";
    case ExchangeStatus::Presetting: return "presetting";
    case ExchangeStatus::ConfigurationRead: return "configuration read";
    case ExchangeStatus::Saved: return "saved";
    case ExchangeStatus::OutOfRange: return "out of range";
    }
    return "?";
}

// Every event as a line, values as "key=value".
class RecordingListener : public ExchangeListener {
public:
    void PortOpened() override { events.push_back("port opened"); }
    void PortClosed() override { events.push_back("port closed"); }
    // The kind of error is not recorded, so the tests see only that a failure was reported and
    // where it falls among the events.
    void PortFailed(PortError) override { events.push_back("port failed"); }
    void StatusChanged(ExchangeStatus status) override { events.push_back(std::string("status ") + StatusName(status)); }
    void ActionsEnabled(bool enabled) override { events.push_back(enabled ? "actions on" : "actions off"); }
    bool ValueDecoded(const Parameter& parameter, std::uint32_t value) override
    {
        // Recorded before the refusal is decided, so a refused value still shows up as the last
        // value of its answer.
        events.push_back(std::string(parameter.key) + "=" + std::to_string(value));
        return parameter.key != refuse;
    }
    void LoadTimedOut() override { events.push_back("load timed out"); }

    std::vector<std::string> events;
    std::string refuse;  // a key whose value the front end cannot show
};

class ExchangeControlTest : public ::testing::Test {
protected:
    ExchangeControlTest()
    {
        // The listener must be in place before Start(), which already reports "actions off"; the
        // first test checks for that event.
        exchange.SetListener(&listener);
        exchange.Start();
        port.existing = {1};
    }

    void Open()
    {
        ASSERT_EQ(link.OpenPort(1), PortError::None);
        // Drops "port opened" and "status loading", so a test sees only what follows the opening.
        listener.events.clear();
    }
    // The device answers now; the link hands it over 50 ms later.
    void Answer(const Bytes& frame)
    {
        port.Deliver(frame);
        // The silence after the bytes is what ends a frame. These 50 ms also count towards the
        // next tick and the load timeout.
        clock.Advance(kFrameGap.count());
    }
    // Leaves the exchange polling, 50 ms into a tick interval, with events and written frames
    // cleared. Advancing by one kTickInterval from here therefore meets exactly one tick.
    void OpenLoaded()
    {
        Open();
        Answer(kConfigAnswer);
        listener.events.clear();
        port.written.clear();
    }
    std::vector<std::string> Written() const
    {
        std::vector<std::string> out;
        for (const Bytes& frame : port.written) {
            out.push_back(ToHex(frame));
        }
        return out;
    }

    // Members are built in the order they are declared, and each uses earlier ones: the timers
    // need the clock, the link needs the port and the frame timer, and the exchange needs the link
    // and the other two timers. Moving one up would hand out an object that is not built yet.
    VirtualClock clock;
    VirtualTimer frameTimer{clock, kFrameGap.count()};
    VirtualTimer tick{clock, kTickInterval.count()};
    VirtualTimer loadTimeout{clock, kLoadTimeout.count()};
    FakeSerialPort port;
    SerialLink link{port, frameTimer, port.Mapper()};
    ExchangeControl exchange{link, tick, loadTimeout};
    RecordingListener listener;
};

TEST_F(ExchangeControlTest, StartsClosedWithTheActionsOff)
{
    EXPECT_EQ(listener.events, std::vector<std::string>{"actions off"});
    EXPECT_EQ(exchange.state(), ExchangeState::StateClosed);
    // Long enough for several ticks, none of which may send while the port is closed.
    clock.Advance(1000);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(ExchangeControlTest, LoadingAsksForTheConfigurationOnEveryTickUntilItComes)
{
    listener.events.clear();
    ASSERT_EQ(link.OpenPort(1), PortError::None);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"port opened", "status loading"}));
    EXPECT_EQ(exchange.state(), ExchangeState::StateLoading);
    clock.Advance(600);
    // Three ticks in 600 ms, each repeating the request without waiting for an answer to the one
    // before.
    EXPECT_EQ(port.written, (std::vector<Bytes>{kReadConfig, kReadConfig, kReadConfig}));

    listener.events.clear();
    Answer(kConfigAnswer);
    // Every value in the answer's order, then the status, then the actions.
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"baud_rate=5", "protocol=0", "turn_counting=1", "cycle_mode=0",
                                        "direction=0", "dac_resolution=0", "parity=0", "address=1",
                                        "cycle_value=4096", "reciprocation_value=4096", "resolution=3600",
                                        "current_upper=3276", "current_lower=0", "upper_limit=4096",
                                        "lower_limit=0", "preset=100000", "status configuration read",
                                        "actions on"}));
    EXPECT_EQ(exchange.state(), ExchangeState::StatePolling);
    // Left running, it would report a failed load during polling.
    EXPECT_FALSE(loadTimeout.IsRunning());
    port.written.clear();
    // Answer() has used 50 ms since the third tick, so 150 more reach the fourth, which now asks
    // for the position.
    clock.Advance(150);
    EXPECT_EQ(port.written, std::vector<Bytes>{kReadPosition});
}

TEST_F(ExchangeControlTest, LoadTimeoutIsReportedOnEachExpiryWhileLoading)
{
    Open();
    clock.Advance(kLoadTimeout.count());
    EXPECT_EQ(listener.events.back(), "load timed out");
    // Nothing closed the port: loading goes on and the timeout comes again.
    EXPECT_EQ(exchange.state(), ExchangeState::StateLoading);
    clock.Advance(kLoadTimeout.count());
    // One report for each expiry: the timer repeats, and the exchange only reports, leaving it to
    // the listener whether to close the port.
    EXPECT_EQ(std::count(listener.events.begin(), listener.events.end(), "load timed out"), 2);
}

TEST_F(ExchangeControlTest, AnUndecodableAnswerWhileLoadingStillEndsIt)
{
    Open();
    // A position answer, though the configuration was asked for, with the value 0x80000000 =
    // 2147483648, one above the limit. WithCrc makes the checksum right, so that the value is what
    // fails and not the frame.
    Answer(WithCrc("00 03 04 80 00 00 00"));
    // The actions come before the status here, the reverse of a successful load. The value itself
    // is not reported.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"actions on", "status out of range"}));
    EXPECT_EQ(exchange.state(), ExchangeState::StatePolling);
    EXPECT_FALSE(loadTimeout.IsRunning());
}

TEST_F(ExchangeControlTest, AValueTheFrontEndCannotShowFailsTheAnswerThere)
{
    OpenLoaded();
    listener.refuse = "parity";
    Answer(kConfigAnswer);
    // The values before parity have been handed over and are not taken back; those after it are
    // not reported. The refusal ends in the same status as a value out of range.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"baud_rate=5", "protocol=0", "turn_counting=1",
                                                         "cycle_mode=0", "direction=0", "dac_resolution=0",
                                                         "parity=0", "status out of range"}));
}

// request is a plain function pointer, so the lambdas below may not capture; they can use kAll
// because it lives at namespace scope.
struct RequestCase {
    const char* name;
    void (*request)(ExchangeControl&);
    Bytes sent;
    const char* status;
};

class RequestTest : public ExchangeControlTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, IsSentOnceOnTheNextTickAndPollingResumes)
{
    OpenLoaded();
    GetParam().request(exchange);
    clock.Advance(kTickInterval.count());
    // Comparing the whole list shows that the request takes the place of the position request on
    // this tick and does not go out beside it.
    EXPECT_EQ(port.written, std::vector<Bytes>{GetParam().sent});
    EXPECT_EQ(listener.events, std::vector<std::string>{GetParam().status});
    EXPECT_EQ(exchange.state(), ExchangeState::StatePolling);
    clock.Advance(kTickInterval.count());
    EXPECT_EQ(port.written.back(), kReadPosition);
}

// Valid for every parameter: 0 is the first item of a list, and 7 fits any number. The two values
// also make lists and numbers easy to tell apart in the expected frames.
const auto kAll = [](const Parameter& parameter) -> std::optional<std::int64_t> {
    return parameter.IsList() ? 0 : 7;
};

// The save data reads: address 7, six lists at 0, resolution 7, register 8 at 0, two currents at
// 7, then four two-register values of 7. That is 2 + 12 + 2 + 2 + 4 + 16 = 38 = 0x26 bytes. The
// preset writes its 7 to the two registers from 0x13. An ASSERT_EQ in a lambda leaves only the
// lambda, so the test body still runs on. The last lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(RequestCase{"Read", [](ExchangeControl& e) { e.RequestRead(); }, kReadConfig, "status reading"},
                      RequestCase{"Save", [](ExchangeControl& e) { ASSERT_EQ(e.RequestSave(kAll), nullptr); },
                                  WithCrc("00 10 00 00 00 13 26 00 07 00 00 00 00 00 00 00 00 00 00 00 00 00 07"
                                          " 00 00 00 07 00 07 00 00 00 07 00 00 00 07 00 00 00 07 00 00 00 07"),
                                  "status saving"},
                      RequestCase{"Preset", [](ExchangeControl& e) { ASSERT_EQ(e.RequestPreset(kAll), nullptr); },
                                  WithCrc("00 10 00 13 00 02 04 00 00 00 07"), "status presetting"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExchangeControlTest, ARefusedValueSchedulesNothing)
{
    OpenLoaded();
    // Every parameter gets a valid 0 except resolution, which has no value, as when a field cannot
    // be read as a number.
    const auto none = [](const Parameter& parameter) -> std::optional<std::int64_t> {
        return parameter.key == "resolution" ? std::nullopt : std::optional<std::int64_t>(0);
    };
    EXPECT_EQ(exchange.RequestSave(none), FindParameter("resolution"));
    EXPECT_EQ(exchange.state(), ExchangeState::StatePolling);
    clock.Advance(kTickInterval.count());
    // The next tick polls as usual, so the refused save has left nothing pending.
    EXPECT_EQ(port.written, std::vector<Bytes>{kReadPosition});
}

TEST_F(ExchangeControlTest, AcknowledgementAndPositionReportWhatTheyCarry)
{
    OpenLoaded();
    // No save was requested here: "status saved" follows from the frame alone. The position answer
    // brings a value and no status.
    Answer(kSaveAck);
    Answer(kPositionAnswer);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"status saved", "position=123456"}));
}

TEST_F(ExchangeControlTest, APortFailureClosesEverythingBeforeItIsReported)
{
    OpenLoaded();
    exchange.RequestRead();
    port.Break();
    // The failure comes last, so a listener that reacts to it, for instance with a message box,
    // finds the exchange already closed. There is no "port closed" event on this path.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"actions off", "status closed", "port failed"}));
    EXPECT_EQ(exchange.state(), ExchangeState::StateClosed);
    EXPECT_FALSE(tick.IsRunning());
    // The read requested before the break was still waiting for its tick; it must not go out
    // afterwards.
    clock.Advance(1000);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(ExchangeControlTest, ClosingDropsAPendingRequest)
{
    OpenLoaded();
    exchange.RequestRead();
    ASSERT_TRUE(link.ClosePort());
    // On a deliberate close the port's own event comes first, then the actions and the status.
    EXPECT_EQ(listener.events, (std::vector<std::string>{"port closed", "actions off", "status closed"}));
    clock.Advance(1000);
    EXPECT_TRUE(port.written.empty());
}

}  // namespace
}  // namespace corvanta
