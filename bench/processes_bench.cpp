// corvanta-bench-processes: the figures that need the programs as separate
// processes, measured from outside with wait4 and, for the start-up, an X
// client of its own on the root window.
//
//   corvanta-bench-processes --tool PATH --window PATH --bare PATH
//                            [--seconds N] [--starts N]
//
// Cost of polling: corvanta-bench-window (the tool's window, clicking "打开串口"
// itself) and mbpoll poll the same two position registers of two simulated
// encoders, one each, at the same time for N seconds (default 60); CPU
// (user+sys) and peak resident memory of each come from wait4.
//
// Start-up: the tool (probe of the real ports included), bare-window and
// CuteCom are started in turn, N times each after one round that is not
// counted; the time runs from just before the spawn to the MapNotify of the
// program's top-level window as this process receives it, and peak memory
// again from wait4 after the window has been asked to close.
//
// Needs DISPLAY for the start-up (run.sh provides an Xvfb). Prints
// "@ key value" lines for bench/run.sh.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/MapWatcher.h"
#include "bench/Measure.h"
#include "tools/encoder-sim/SimulatedLine.h"

extern char** environ;

namespace {

using corvanta::bench::Figure;
using corvanta::bench::MapWatcher;
using corvanta::bench::Median;
using corvanta::bench::MonotonicMs;

struct Options {
    std::string tool;
    std::string window;
    std::string bare;
    int seconds = 60;
    int starts = 10;
};

// Where children's standard error goes, and their HOME: nothing a program
// writes at its first start lands in the user's own settings.
struct Scratch {
    std::string dir;
    int log = -1;
};

std::optional<std::string> FindInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> ChildEnvironment(const Scratch& scratch, const char* platform)
{
    const std::array<std::string, 6> overrides{
        "HOME=" + scratch.dir,
        "XDG_CONFIG_HOME=" + scratch.dir + "/config",
        "XDG_CACHE_HOME=" + scratch.dir + "/cache",
        "XDG_DATA_HOME=" + scratch.dir + "/data",
        "XDG_RUNTIME_DIR=" + scratch.dir + "/run",
        std::string("QT_QPA_PLATFORM=") + platform,
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides) {
            if (entry.substr(0, entry.find('=') + 1) == std::string_view(o).substr(0, o.find('=') + 1)) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// stdoutFd -1: /dev/null. Returns -1 on failure.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd, int stderrFd)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
        return -1;
    }
    return pid;
}

struct Ended {
    bool exited = false;  // by itself within the time given
    double cpuSeconds = NAN;
    double peakMiB = NAN;
};

double Seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Waits up to timeoutMs for the child to end, then kills it; the resource
// figures are the child's own, whichever way it ended.
Ended Reap(pid_t pid, double timeoutMs)
{
    Ended ended;
    rusage usage{};
    int status = 0;
    const double until = MonotonicMs() + timeoutMs;
    pid_t done = 0;
    while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && MonotonicMs() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        done = ::wait4(pid, &status, 0, &usage);
    } else {
        ended.exited = true;
    }
    if (done == pid) {
        ended.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        ended.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
    }
    return ended;
}

std::string ReadAll(int fd)
{
    std::string text;
    std::array<char, 512> buffer{};
    ssize_t n = 0;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<double> FigureIn(const std::string& text, const std::string& key)
{
    const std::string tag = "@ " + key + " ";
    const std::size_t at = text.find(tag);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtod(text.c_str() + at + tag.size(), nullptr);
}

// ---- cost of polling --------------------------------------------------------

bool MeasureCost(const Options& options, const Scratch& scratch)
{
    const std::optional<std::string> mbpoll = FindInPath("mbpoll");
    if (!mbpoll) {
        std::fprintf(stderr, "mbpoll is not installed\n");
        return false;
    }
    corvanta::sim::SimulatedLine toolLine;
    corvanta::sim::SimulatedLine mbpollLine;
    const std::string toolPath = toolLine.OpenPty();
    const std::string mbpollPath = mbpollLine.OpenPty();
    toolLine.Start();
    mbpollLine.Start();

    const char* platform = std::getenv("DISPLAY") != nullptr ? "xcb" : "offscreen";
    const std::vector<std::string> env = ChildEnvironment(scratch, platform);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    const std::string seconds = std::to_string(options.seconds);
    const pid_t window = Spawn({options.window, toolPath, seconds}, env, out[1], scratch.log);
    ::close(out[1]);
    // Holding registers 22 and 23 in mbpoll's 1-based numbering are 21 and 22
    // on the wire; address 1 because mbpoll cannot address 0.
    const pid_t poller = Spawn({*mbpoll, "-m", "rtu", "-a", "1", "-b", "115200", "-P", "none", "-d", "8", "-s", "1",
                                "-t", "4", "-r", "22", "-c", "2", "-l", "200", mbpollPath},
                               env, -1, scratch.log);
    if (window < 0 || poller < 0) {
        return false;
    }
    std::printf("cost of polling: both programs poll for %d s, side by side...\n", options.seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    ::kill(poller, SIGINT);
    const Ended mbpollEnd = Reap(poller, 5000);
    // The window quits by itself N s after its click; give it its start-up on top.
    const Ended windowEnd = Reap(window, 15000);
    const std::string windowOut = ReadAll(out[0]);
    ::close(out[0]);
    toolLine.Stop();
    mbpollLine.Stop();

    const corvanta::sim::LineCounters toolCount = toolLine.counters();
    const corvanta::sim::LineCounters mbpollCount = mbpollLine.counters();
    const double atClick = FigureIn(windowOut, "cpu_at_click_s").value_or(NAN);
    std::printf("  corvanta: %.3f s CPU (%.3f s of it before the click), peak RSS %.1f MiB, %llu requests, %llu answers%s\n",
                windowEnd.cpuSeconds, atClick, windowEnd.peakMiB,
                static_cast<unsigned long long>(toolCount.requestsSeen),
                static_cast<unsigned long long>(toolCount.answersSent), windowEnd.exited ? "" : " (killed)");
    std::printf("  mbpoll:   %.3f s CPU, peak RSS %.1f MiB, %llu requests, %llu answers\n", mbpollEnd.cpuSeconds,
                mbpollEnd.peakMiB, static_cast<unsigned long long>(mbpollCount.requestsSeen),
                static_cast<unsigned long long>(mbpollCount.answersSent));
    Figure("cost_seconds", options.seconds);
    Figure("cost_tool_cpu_s", windowEnd.cpuSeconds);
    Figure("cost_tool_poll_cpu_s", windowEnd.cpuSeconds - atClick);
    Figure("cost_tool_rss_mib", windowEnd.peakMiB);
    Figure("cost_tool_requests", static_cast<double>(toolCount.requestsSeen));
    Figure("cost_mbpoll_cpu_s", mbpollEnd.cpuSeconds);
    Figure("cost_mbpoll_rss_mib", mbpollEnd.peakMiB);
    Figure("cost_mbpoll_requests", static_cast<double>(mbpollCount.requestsSeen));
    Figure("cost_cpu_ratio", windowEnd.cpuSeconds / mbpollEnd.cpuSeconds);
    Figure("cost_rss_ratio", windowEnd.peakMiB / mbpollEnd.peakMiB);
    // A run that did not poll all along would make the figures meaningless.
    const double expected = options.seconds * 1000.0 / 200.0;
    return windowEnd.exited && toolCount.answersSent > 0.9 * expected && mbpollCount.answersSent > 0.9 * expected;
}

// ---- start-up ---------------------------------------------------------------

struct Program {
    const char* key;
    const char* name;
    std::vector<std::string> args;
    std::vector<double> mappedMs;
    std::vector<double> peakMiB;
    int failures = 0;
    std::string seen;  // the window of the last start
};

bool MeasureStartUp(const Options& options, const Scratch& scratch)
{
    MapWatcher watcher;
    if (!watcher.ok()) {
        std::fprintf(stderr, "start-up: cannot open the X display (is DISPLAY set?)\n");
        return false;
    }
    std::vector<Program> programs;
    programs.push_back({"tool", "corvanta", {options.tool}, {}, {}, 0, {}});
    programs.push_back({"bare", "bare-window", {options.bare}, {}, {}, 0, {}});
    if (const std::optional<std::string> cutecom = FindInPath("cutecom")) {
        programs.push_back({"cutecom", "CuteCom", {*cutecom}, {}, {}, 0, {}});
    } else {
        std::fprintf(stderr, "start-up: CuteCom is not installed\n");
    }
    const std::vector<std::string> env = ChildEnvironment(scratch, "xcb");
    std::printf("start-up: %d starts of each, in turn, after one round not counted...\n", options.starts);
    std::fflush(stdout);

    // Round 0 warms the page cache and the font caches for everyone alike.
    for (int round = 0; round <= options.starts; ++round) {
        for (Program& program : programs) {
            watcher.Drain();
            const double startMs = MonotonicMs();
            const pid_t pid = Spawn(program.args, env, -1, scratch.log);
            if (pid < 0) {
                ++program.failures;
                continue;
            }
            const auto mapped = watcher.WaitForMap(pid, 20000);
            if (mapped) {
                program.seen = watcher.Describe(mapped->window);
                // Let it paint and settle before it is closed, so the peak
                // memory is that of a window in use.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                watcher.AskToClose(mapped->window);
            } else {
                ::kill(pid, SIGTERM);
            }
            const Ended ended = Reap(pid, 5000);
            if (!mapped) {
                ++program.failures;
                continue;
            }
            if (round > 0) {
                program.mappedMs.push_back(mapped->atMs - startMs);
                program.peakMiB.push_back(ended.peakMiB);
            }
        }
    }

    bool complete = true;
    for (const Program& program : programs) {
        const double ms = Median(program.mappedMs);
        const double mib = Median(program.peakMiB);
        std::printf("  %-12s exec -> mapped: median %.1f ms (min %.1f, max %.1f); peak RSS median %.1f MiB%s\n",
                    program.name, ms, corvanta::bench::Min(program.mappedMs), corvanta::bench::Max(program.mappedMs),
                    mib, program.failures > 0 ? " (some starts failed)" : "");
        std::printf("  %-12s window seen: %s\n", "", program.seen.c_str());
        Figure((std::string("start_") + program.key + "_ms").c_str(), ms);
        Figure((std::string("start_") + program.key + "_rss_mib").c_str(), mib);
        complete = complete && program.failures == 0 && static_cast<int>(program.mappedMs.size()) == options.starts;
    }
    Figure("start_count", options.starts);
    return complete;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: corvanta-bench-processes --tool PATH --window PATH --bare PATH [--seconds N] [--starts N]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
        }
        const char* value = argv[++i];
        if (arg == "--tool") {
            options.tool = value;
        } else if (arg == "--window") {
            options.window = value;
        } else if (arg == "--bare") {
            options.bare = value;
        } else if (arg == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (arg == "--starts") {
            options.starts = std::atoi(value);
        } else {
            Usage();
        }
    }
    if (options.tool.empty() || options.window.empty() || options.bare.empty() || options.seconds <= 0 ||
        options.starts <= 0) {
        Usage();
    }

    char scratchTemplate[] = "/tmp/corvanta-bench.XXXXXX";
    if (::mkdtemp(scratchTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    Scratch scratch{scratchTemplate, -1};
    ::mkdir((scratch.dir + "/run").c_str(), 0700);
    const std::string logPath = scratch.dir + "/children.log";
    scratch.log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::printf("children's HOME and standard error: %s (removed after a complete run)\n", scratch.dir.c_str());

    // Children must not inherit the simulated lines' descriptors or the X
    // connection; both are opened close-on-exec.
    const bool costOk = MeasureCost(options, scratch);
    const bool startOk = MeasureStartUp(options, scratch);
    ::close(scratch.log);
    if (!costOk || !startOk) {
        std::fprintf(stderr, "incomplete; see %s\n", logPath.c_str());
        return 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch.dir, ignored);
    return 0;
}
