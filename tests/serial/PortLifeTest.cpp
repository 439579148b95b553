// The life the port adapters share, on a port that is nothing but that life:
// the queued report delivered by hand, so nothing waits.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>

#include <functional>
#include <vector>

#include "serial/PortLife.h"

namespace corvanta {
namespace {

// Drives PortLife through a port with no device behind it, where opening and closing only flip a
// flag and tell the life. A test signals a failure with life.Fail, may close or reopen the port,
// and then runs DeliverQueued, which stands in for the event loop. Reports gathers what comes out
// through PortBroke. Checks made before DeliverQueued see the failure noted but not yet reported;
// checks made after it see both the report and whether the port was left open.
class LifeOnlyPort : public QObject, public SerialPort {
public:
    explicit LifeOnlyPort(PortLife::AfterFailure after) : life(*this, *this, after) {}

    PortError Probe(const std::string&) override { return PortError::None; }
    PortError Open(const std::string&, const LineSettings&) override
    {
        open_ = true;
        // The flag is set first, so a life that asks IsOpen during this call already sees the port
        // open. Close keeps the same order with the flag cleared.
        life.Opened();
        return PortError::None;
    }
    bool Close() override
    {
        open_ = false;
        life.Closed();
        // Counts every Close, whether the test or the life asked for it, so a test can tell that
        // the life did not add one of its own.
        ++closes;
        return true;
    }
    bool IsOpen() const override { return open_; }
    void DiscardInput() override {}
    void DiscardOutput() override {}
    PortError Write(std::span<const std::uint8_t>) override { return PortError::None; }
    std::vector<std::uint8_t> ReadAll() override { return {}; }
    void SetEvents(PortEvents* events) override { life.SetEvents(events); }

    void Reopen() { Open("COM1", {}); }

    PortLife life;
    int closes = 0;

private:
    bool open_ = false;
};

class Reports : public PortEvents {
public:
    void BytesWaiting() override {}
    void PortBroke(PortError error) override
    {
        failures.push_back(error);
        // The failure is stored before the callback runs, so it stays recorded even when the
        // callback closes and reopens the port from inside the report.
        if (onBroke) {
            onBroke();
        }
    }

    std::vector<PortError> failures;
    std::function<void()> onBroke;
};

void DeliverQueued()
{
    QCoreApplication::sendPostedEvents();
}

struct LifeCase {
    const char* name;
    PortLife::AfterFailure after;
    // What happens between the failure and the return of the event loop.
    std::function<void(LifeOnlyPort&)> meanwhile;
    std::vector<PortError> reported;
    bool openAfter;
};

class Life : public ::testing::TestWithParam<LifeCase> {};

TEST_P(Life, AFailureIsReportedOnceWhenTheLoopIsBackAndOnlyForItsOpening)
{
    const LifeCase& c = GetParam();
    LifeOnlyPort port(c.after);
    Reports reports;
    port.SetEvents(&reports);
    port.Reopen();

    port.life.Fail(PortError::LineGone);
    // The second failure comes while the first is still queued. Only LineGone is expected in the
    // results, so the first reason is the one kept.
    port.life.Fail(PortError::Failed);
    EXPECT_TRUE(reports.failures.empty()) << "reported inside the call that found it";
    EXPECT_TRUE(port.life.failed());
    if (c.meanwhile) {
        c.meanwhile(port);
    }
    DeliverQueued();
    EXPECT_EQ(reports.failures, c.reported);
    EXPECT_EQ(port.IsOpen(), c.openAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Life,
    ::testing::Values(
        LifeCase{"ThenClosed", PortLife::AfterFailure::Close, {}, {PortError::LineGone}, false},
        LifeCase{"ThenLeftOpen", PortLife::AfterFailure::StayOpen, {}, {PortError::LineGone}, true},
        LifeCase{"ClosedMeanwhile", PortLife::AfterFailure::Close, [](LifeOnlyPort& p) { p.Close(); }, {}, false},
        LifeCase{"OpenedAgainMeanwhile", PortLife::AfterFailure::Close,
                 [](LifeOnlyPort& p) {
                     // The queued report belongs to the opening that ends here. The new opening
                     // must neither receive it nor be closed by it, hence no reports and an open
                     // port.
                     p.Close();
                     p.Reopen();
                 },
                 {}, true}),
    [](const auto& info) { return info.param.name; });

TEST(PortLife, FailuresWhileOpeningOrOfAnEarlierOpeningAreDropped)
{
    LifeOnlyPort port(PortLife::AfterFailure::Close);
    Reports reports;
    port.SetEvents(&reports);
    port.Reopen();
    {
        // Failures signalled while this object lives are dropped. The inner scope ends it before
        // the queue is delivered.
        const PortLife::Opening opening(port.life);
        port.life.Fail(PortError::LineGone);
    }
    DeliverQueued();
    EXPECT_FALSE(port.life.failed());
    // Taken before the port is closed and reopened, so the later Fail names an opening that is
    // over, although the port is open again.
    const auto earlier = port.life.opening();
    port.Close();
    port.Reopen();
    port.life.Fail(earlier, PortError::LineGone);
    DeliverQueued();
    EXPECT_TRUE(reports.failures.empty());
    EXPECT_FALSE(port.life.failed());
    EXPECT_TRUE(port.IsOpen());

    // Not open: nothing to report.
    port.Close();
    port.life.Fail(PortError::LineGone);
    DeliverQueued();
    EXPECT_TRUE(reports.failures.empty());
}

TEST(PortLife, EachOpeningReportsItsOwnFailure)
{
    LifeOnlyPort port(PortLife::AfterFailure::StayOpen);
    Reports reports;
    port.SetEvents(&reports);
    port.Reopen();
    port.life.Fail(PortError::LineGone);
    DeliverQueued();
    port.Close();
    port.Reopen();
    // The first failure left the port open and marked as failed; opening again clears that mark,
    // so the next failure can be reported.
    EXPECT_FALSE(port.life.failed());
    port.life.Fail(PortError::Failed);
    DeliverQueued();
    EXPECT_EQ(reports.failures, (std::vector<PortError>{PortError::LineGone, PortError::Failed}));
}

TEST(PortLife, APortTheReportClosedAndOpenedAgainIsLeftAlone)
{
    LifeOnlyPort port(PortLife::AfterFailure::Close);
    Reports reports;
    port.SetEvents(&reports);
    reports.onBroke = [&] {
        port.Close();
        port.Reopen();
    };
    port.Reopen();
    port.life.Fail(PortError::LineGone);
    DeliverQueued();
    EXPECT_EQ(reports.failures.size(), 1u);
    EXPECT_TRUE(port.IsOpen());
    // The single close is the callback's own. A life that also closed the port after the report
    // would make it two and shut the new opening.
    EXPECT_EQ(port.closes, 1);
}

}  // namespace
}  // namespace corvanta
