// corvanta-station as a station PC starts it, a child process with its plan,
// record and port on its command line and --start; a stop signal ends it as
// a close does: its lines end the normal way and the exit code tells the signal.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "serial/StopSignals.h"
#include "tools/cli/Values.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kLook = std::chrono::milliseconds(20);

std::string Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The child's exit status once it has ended, or -1 when it does not within kPatience.
int Reap(pid_t pid)
{
    const auto deadline = Clock::now() + kPatience;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(kLook);
    }
    return status;
}

TEST(StationStop, StopSignalAfterAUnitEndsTheRunWithTheSignalsCode)
{
    sim::SimulatedLine line;
    const std::string port = line.OpenPty();
    line.Start();
    QTemporaryDir dir;
    const QString plan = dir.filePath("plan.json");
    const QString record = dir.filePath("record.csv");
    {
        QFile file(plan);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(cli::FormatJson({{7, 2048}}).c_str());
    }
    const std::string planPath = plan.toStdString();
    const std::string recordPath = record.toStdString();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(CORVANTA_STATION_PROGRAM, CORVANTA_STATION_PROGRAM, "--plan", planPath.c_str(), "--record",
                recordPath.c_str(), "--port", port.c_str(), "--start", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // The unit is written and on record before the signal.
    const auto deadline = Clock::now() + kPatience;
    while (Contents(record).find(",1,done,") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(kLook);
    }
    EXPECT_NE(Contents(record).find(port + ",1,done,"), std::string::npos) << Contents(record);
    EXPECT_EQ(line.WithSimulator([](sim::EncoderSimulator& s) { return s.Register(7); }), 2048);

    ::kill(pid, SIGTERM);
    const int status = Reap(pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), StopSignals::ExitCode(SIGTERM));
}

}  // namespace
}  // namespace corvanta
