// The stop signals reach the program's event loop as a call, and a closed
// pipe is a write error instead of the end of the program.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "serial/StopSignals.h"
#include "tests/support/StopSignalCases.h"

namespace corvanta {
namespace {

class StopSignalsTest : public ::testing::TestWithParam<testing::StopSignalCase> {};

TEST_P(StopSignalsTest, ReachesTheEventLoopAndLeavesTheActionsAsTheyWere)
{
    const int signal = GetParam().signal;
    struct sigaction before {};
    ::sigaction(signal, nullptr, &before);
    {
        QEventLoop loop;
        int heard = 0;
        bool onThisThread = false;
        StopSignals stop([&](int s) {
            heard = s;
            onThisThread = QThread::currentThread() == loop.thread();
            loop.quit();
        });
        // Unhandled, the signal would end this test program here.
        ASSERT_EQ(::raise(signal), 0);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(heard, signal);
        EXPECT_TRUE(onThisThread);
        EXPECT_EQ(stop.received(), signal);
    }
    struct sigaction after {};
    ::sigaction(signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalsTest, testing::StopSignalCases(),
                         [](const auto& info) { return info.param.name; });

TEST(StopSignalsPipeTest, AClosedPipeIsAWriteError)
{
    const StopSignals stop({});
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const char byte = 0;
    EXPECT_EQ(::write(ends[1], &byte, 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(ends[1]);
}

}  // namespace
}  // namespace corvanta
