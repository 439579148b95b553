// The window ends on a stop signal as if it were closed: the port it holds is
// released the normal way (no lock file left behind), and the exit code tells
// the signal. Run on corvanta-demo, which opens its simulated COM1 by itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "serial/DeviceMarks.h"
#include "serial/StopSignals.h"
#include "tests/support/StopSignalCases.h"

namespace corvanta {
namespace {

using Clock = std::chrono::steady_clock;

// The demo, headless, its standard error to a pipe.
class Demo {
public:
    Demo()
    {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(err[1], STDERR_FILENO);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(CORVANTA_DEMO_PROGRAM, CORVANTA_DEMO_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(err[1]);
        err_ = err[0];
    }
    ~Demo()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(err_);
    }
    Demo(const Demo&) = delete;
    Demo& operator=(const Demo&) = delete;

    pid_t pid() const { return pid_; }

    // The device its simulated COM1 is on, from what it prints at start.
    std::string Device()
    {
        static const std::regex kLine("simulated encoder on (\\S+), shown as COM1");
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::string text;
        std::smatch found;
        while (!std::regex_search(text, found, kLine) && Clock::now() < deadline) {
            pollfd in{err_, POLLIN, 0};
            if (::poll(&in, 1, 100) <= 0) {
                continue;
            }
            char chunk[256];
            const ssize_t n = ::read(err_, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return found.empty() ? std::string{} : found[1].str();
    }

    // Its exit code once it has ended on its own, -1 otherwise.
    int Wait()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                return -1;
            }
            ::poll(nullptr, 0, 10);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
};

long LockFilePid(const std::string& path)
{
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return pid;
}

// The tool's lock file for device, in the first writable lock directory.
std::string LockFileOf(const std::string& device)
{
    for (const std::string& directory : DefaultLockDirectories()) {
        if (::access(directory.c_str(), W_OK | X_OK) == 0) {
            return directory + "/" + LockFileName(device);
        }
    }
    return {};
}

// Until the program holds its port, as its lock file shows.
bool AwaitHeld(const std::string& lockFile, pid_t pid)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (LockFilePid(lockFile) != pid) {
        if (Clock::now() >= deadline) {
            return false;
        }
        ::poll(nullptr, 0, 10);
    }
    return true;
}

class WindowStopTest : public ::testing::TestWithParam<testing::StopSignalCase> {};

TEST_P(WindowStopTest, ReleasesThePortAndTellsTheSignal)
{
    const int signal = GetParam().signal;
    Demo demo;
    ASSERT_GT(demo.pid(), 0);
    const std::string device = demo.Device();
    ASSERT_FALSE(device.empty()) << "the demo did not start";
    const std::string lockFile = LockFileOf(device);
    if (lockFile.empty()) {
        GTEST_SKIP() << "no lock directory is writable here";
    }
    ASSERT_TRUE(AwaitHeld(lockFile, demo.pid())) << "the demo never opened " << device;

    const pid_t pid = demo.pid();
    ::kill(pid, signal);
    EXPECT_EQ(demo.Wait(), StopSignals::ExitCode(signal));
    // The terminal went with the demo, and its number may be another's by now.
    EXPECT_NE(LockFilePid(lockFile), pid) << lockFile << " left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowStopTest, testing::StopSignalCases(),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvanta
