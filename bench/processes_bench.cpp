// corvanta-bench-processes: the figures that need the programs as separate
// processes, measured from outside: CPU from wait4 and the kernel's CPU clock
// of each child, peak memory from the kernel's high-water mark read just
// before each child ends, and the start-up from an X client of its own on the
// root window.
//
//   corvanta-bench-processes --tool PATH --window PATH --bare PATH --fair PATH
//                            --floor-core PATH --floor-widgets PATH
//                            [--seconds N] [--rounds N] [--starts N]
//
// Cost of polling, with the encoder turning and with it at rest, in rounds
// that take turns (default 3), N seconds in all for each (default 60). Each
// time corvanta-bench-window (the tool's window, clicking "打开串口" itself),
// the two polling floors (the same exchange without a window, and with one
// field) and mbpoll poll the same two position registers of four simulated
// encoders, one each, at the same time. The CPU counted is each program's own
// over those seconds: the programs built here report their CPU when the span
// starts, after their first frame and, for the tool, its load, and when it
// ends, before they quit; mbpoll is started then, its own start-up is a few
// ms, and its CPU clock is read as it is told to stop. Each program's exit
// (wait4's total beyond the span) is given apart: a run of the tool ends once,
// not once a round.
//
// Start-up: the tool (probe of the real ports included), bare-window,
// fair-window and CuteCom are started in turn, N times each after one round
// that is not counted; the time runs from just before the spawn to the
// MapNotify of the program's top-level window and to the first drawing into
// it (DAMAGE), as this process receives them.
//
// Needs DISPLAY (run.sh provides an Xvfb, and one session bus for all).
// Prints "@ key value" lines for bench/run.sh.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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
    std::string fair;
    std::string floorCore;
    std::string floorWidgets;
    int seconds = 60;
    int rounds = 3;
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

// The CPU time of all the process's threads so far, from the kernel's clock
// for it (nanoseconds, unlike the ticks of /proc/PID/stat).
double CpuClockSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0) {
        return NAN;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The kernel's high-water mark of the process's resident memory.
double PeakMiB(pid_t pid)
{
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) {
        return NAN;
    }
    double peak = NAN;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        long kib = 0;
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
            peak = static_cast<double>(kib) / 1024.0;
        }
    }
    std::fclose(status);
    return peak;
}

// A child traced only for its end: ptrace stops it once as it exits, before
// its memory is released, and VmHWM is read then. wait4's ru_maxrss will not
// do: after posix_spawn (a vfork) it starts from the spawning process's own
// peak, and reading /proc while the child runs would miss its last moments.
// Signals on their way to the child stop it too; they are passed on at once.
struct Child {
    pid_t pid = -1;
    bool running = false;
    bool exited = false;  // by itself, not killed
    bool killed = false;
    double cpuSeconds = NAN;
    double peakMiB = NAN;
};

Child Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int stdoutFd, int stderrFd)
{
    Child child;
    child.pid = Spawn(args, env, stdoutFd, stderrFd);
    if (child.pid < 0) {
        return child;
    }
    child.running = true;
    if (::ptrace(PTRACE_SEIZE, child.pid, nullptr, PTRACE_O_TRACEEXIT) != 0) {
        std::fprintf(stderr, "cannot trace %s (%s): no peak memory for it\n", args[0].c_str(), std::strerror(errno));
    }
    return child;
}

// Handles what has happened to the child; false once it has ended.
bool Tend(Child& child)
{
    while (child.running) {
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(child.pid, &status, WNOHANG | __WALL, &usage);
        if (done == 0) {
            return true;
        }
        if (done < 0) {
            child.running = false;
            break;
        }
        if (WIFSTOPPED(status)) {
            const int event = status >> 16;
            int signal = 0;
            if (event == PTRACE_EVENT_EXIT) {
                child.peakMiB = PeakMiB(child.pid);
            } else if (event == 0) {
                signal = WSTOPSIG(status);
            }
            ::ptrace(PTRACE_CONT, child.pid, nullptr, signal);
            continue;
        }
        child.running = false;
        child.exited = WIFEXITED(status) && !child.killed;
        child.cpuSeconds = corvanta::bench::Seconds(usage.ru_utime) + corvanta::bench::Seconds(usage.ru_stime);
    }
    return false;
}

// Tends the children for up to ms, or until all have ended.
void TendFor(const std::vector<Child*>& children, double ms)
{
    const double until = MonotonicMs() + ms;
    for (;;) {
        bool anyRunning = false;
        for (Child* child : children) {
            anyRunning = Tend(*child) || anyRunning;
        }
        if (!anyRunning || MonotonicMs() >= until) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Waits up to timeoutMs for the children to end by themselves, then kills the rest.
void Reap(const std::vector<Child*>& children, double timeoutMs)
{
    TendFor(children, timeoutMs);
    for (Child* child : children) {
        if (child->running) {
            child->killed = true;
            ::kill(child->pid, SIGKILL);
        }
    }
    TendFor(children, 5000);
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

struct Poller {
    const char* key;
    const char* name;
    std::vector<std::string> args;  // the device path and the seconds follow, except for mbpoll
    bool reportsSpan;               // prints "@ cpu_at_start_s" and "@ cpu_at_end_s"
};

std::vector<Poller> Pollers(const Options& options, const std::string& mbpoll)
{
    // Holding registers 22 and 23 in mbpoll's 1-based numbering are 21 and 22
    // on the wire; address 1 because mbpoll cannot address 0. mbpoll comes
    // last: it is started last and stopped by a signal.
    return {
        {"tool", "corvanta", {options.window}, true},
        {"core", "no-window floor", {options.floorCore}, true},
        {"widgets", "Widgets floor", {options.floorWidgets}, true},
        {"mbpoll", "mbpoll", {mbpoll, "-m", "rtu", "-a", "1", "-b", "115200", "-P", "none", "-d", "8", "-s", "1",
                              "-t", "4", "-r", "22", "-c", "2", "-l", "200"}, false},
    };
}

// One program's figures, over one round or summed over all.
struct Polled {
    double cpuSeconds = 0;  // over the counted span
    double exitSeconds = 0;  // from the end of the span to the end of the process
    double loadSeconds = 0;  // the tool's, from the click to the counted span
    double peakMiB = 0;
    std::uint64_t answers = 0;
};

// One round: the programs poll side by side for the given seconds, each on
// its own simulated encoder turning at the given speed. Empty when a program
// could not run or did not poll all along.
std::vector<Polled> PollRound(const std::vector<Poller>& pollers, const Scratch& scratch, std::int32_t speed,
                              int seconds)
{
    std::vector<std::unique_ptr<corvanta::sim::SimulatedLine>> lines;
    std::vector<Child> children(pollers.size());
    const auto firstOf = [&children](std::size_t n) {
        std::vector<Child*> first;
        for (std::size_t k = 0; k < n; ++k) {
            first.push_back(&children[k]);
        }
        return first;
    };
    std::vector<int> outputs(pollers.size(), -1);
    const char* platform = std::getenv("DISPLAY") != nullptr ? "xcb" : "offscreen";
    const std::vector<std::string> env = ChildEnvironment(scratch, platform);
    for (std::size_t i = 0; i < pollers.size(); ++i) {
        auto& line = lines.emplace_back(std::make_unique<corvanta::sim::SimulatedLine>());
        std::vector<std::string> args = pollers[i].args;
        args.push_back(line->OpenPty());
        if (pollers[i].reportsSpan) {
            args.push_back(std::to_string(seconds));
        }
        line->SetSpeed(speed);
        line->Start();
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            Reap(firstOf(i), 0);
            return {};
        }
        if (!pollers[i].reportsSpan) {
            // mbpoll polls from its start: it joins when the others start to count.
            TendFor(firstOf(i), corvanta::bench::kPollAfterStartMs + corvanta::bench::kCountAfterStartMs);
        }
        children[i] = Start(args, env, out[1], scratch.log);
        ::close(out[1]);
        outputs[i] = out[0];
        if (children[i].pid < 0) {
            Reap(firstOf(i), 0);
            return {};
        }
    }
    const std::vector<Child*> all = firstOf(children.size());
    TendFor(all, seconds * 1000.0);
    // mbpoll polls until told to stop; its span ends there.
    const double mbpollCpu = CpuClockSeconds(children.back().pid);
    ::kill(children.back().pid, SIGINT);
    // The others quit by themselves N s after they start to count.
    Reap(all, 15000);

    std::vector<Polled> polled(pollers.size());
    bool complete = true;
    const double expected = seconds * 1000.0 / 200.0;
    for (std::size_t i = 0; i < pollers.size(); ++i) {
        const std::string out = ReadAll(outputs[i]);
        ::close(outputs[i]);
        lines[i]->Stop();
        const double atStart = pollers[i].reportsSpan ? FigureIn(out, "cpu_at_start_s").value_or(NAN) : 0.0;
        const double atEnd = pollers[i].reportsSpan ? FigureIn(out, "cpu_at_end_s").value_or(NAN) : mbpollCpu;
        polled[i].cpuSeconds = atEnd - atStart;
        polled[i].exitSeconds = children[i].cpuSeconds - atEnd;
        polled[i].loadSeconds = atStart - FigureIn(out, "cpu_at_click_s").value_or(atStart);
        polled[i].peakMiB = children[i].peakMiB;
        polled[i].answers = lines[i]->counters().answersSent;
        // A run that did not poll all along would make the figures meaningless.
        complete = complete && !children[i].killed && static_cast<double>(polled[i].answers) > 0.9 * expected;
    }
    if (!complete) {
        std::fprintf(stderr, "a polling round was incomplete\n");
        return {};
    }
    return polled;
}

// Rounds of the two scenarios, interleaved, so the machine's other work
// falls on both alike; the figures are the sums over the rounds, and the
// spread of each round's ratio is given beside them.
bool MeasureCost(const Options& options, const Scratch& scratch)
{
    const std::optional<std::string> mbpoll = FindInPath("mbpoll");
    if (!mbpoll) {
        std::fprintf(stderr, "mbpoll is not installed\n");
        return false;
    }
    const std::vector<Poller> pollers = Pollers(options, *mbpoll);
    struct Scenario {
        const char* name;
        std::int32_t speed;
        std::vector<Polled> total;
        std::vector<std::vector<double>> ratios;  // per program, per round: the tool's CPU over the program's
        std::vector<std::vector<double>> withExitRatios;  // the same, each exit counted in
    };
    // Turning first, as in the field; at rest every answer carries the same position.
    std::vector<Scenario> scenarios{{"turning", corvanta::sim::kDefaultSpeed, {}, {}, {}}, {"rest", 0, {}, {}, {}}};
    const int perRound = std::max(1, options.seconds / options.rounds);
    std::printf("cost of polling: the four programs side by side, %d rounds of %d s with the encoder turning and "
                "at rest, in turn...\n", options.rounds, perRound);
    std::fflush(stdout);
    for (int round = 1; round <= options.rounds; ++round) {
        for (Scenario& scenario : scenarios) {
            const std::vector<Polled> polled = PollRound(pollers, scratch, scenario.speed, perRound);
            if (polled.empty()) {
                return false;
            }
            scenario.total.resize(pollers.size());
            scenario.ratios.resize(pollers.size());
            scenario.withExitRatios.resize(pollers.size());
            std::printf("  round %d, encoder %-8s", round, (std::string(scenario.name) + ":").c_str());
            for (std::size_t i = 0; i < pollers.size(); ++i) {
                Polled& total = scenario.total[i];
                total.cpuSeconds += polled[i].cpuSeconds;
                total.exitSeconds += polled[i].exitSeconds;
                total.loadSeconds += polled[i].loadSeconds;
                total.peakMiB = std::max(total.peakMiB, polled[i].peakMiB);
                total.answers += polled[i].answers;
                scenario.ratios[i].push_back(polled[0].cpuSeconds / polled[i].cpuSeconds);
                scenario.withExitRatios[i].push_back((polled[0].cpuSeconds + polled[0].exitSeconds) /
                                                     (polled[i].cpuSeconds + polled[i].exitSeconds));
                std::printf(" %s %.3f s%s", pollers[i].name, polled[i].cpuSeconds, i + 1 < pollers.size() ? "," : "\n");
            }
            std::fflush(stdout);
        }
    }
    for (const Scenario& scenario : scenarios) {
        std::printf("encoder %s, %d s of polling in all:\n", scenario.name, perRound * options.rounds);
        for (std::size_t i = 0; i < pollers.size(); ++i) {
            const Polled& total = scenario.total[i];
            std::printf("  %-16s %.3f s CPU (exits %.3f s more), peak RSS %.1f MiB, %llu answers", pollers[i].name,
                        total.cpuSeconds, total.exitSeconds, total.peakMiB,
                        static_cast<unsigned long long>(total.answers));
            if (i == 0) {
                std::printf(" (and %.3f s for the clicks and loads before)\n", total.loadSeconds);
            } else {
                std::printf("; corvanta / it by round: %.2f to %.2f\n", corvanta::bench::Min(scenario.ratios[i]),
                            corvanta::bench::Max(scenario.ratios[i]));
            }
            const std::string key = std::string("cost_") + scenario.name + "_" + pollers[i].key;
            Figure((key + "_cpu_s").c_str(), total.cpuSeconds);
            Figure((key + "_exit_s").c_str(), total.exitSeconds);
            Figure((key + "_with_exit_cpu_s").c_str(), total.cpuSeconds + total.exitSeconds);
            Figure((key + "_with_exit_ratio_min").c_str(), corvanta::bench::Min(scenario.withExitRatios[i]));
            Figure((key + "_with_exit_ratio_max").c_str(), corvanta::bench::Max(scenario.withExitRatios[i]));
            Figure((key + "_rss_mib").c_str(), total.peakMiB);
            Figure((key + "_answers").c_str(), static_cast<double>(total.answers));
            Figure((key + "_ratio_min").c_str(), corvanta::bench::Min(scenario.ratios[i]));
            Figure((key + "_ratio_max").c_str(), corvanta::bench::Max(scenario.ratios[i]));
        }
    }
    Figure("cost_seconds", perRound * options.rounds);
    Figure("cost_rounds", options.rounds);
    return true;
}

// ---- start-up ---------------------------------------------------------------

struct Program {
    const char* key;
    const char* name;
    std::vector<std::string> args;
    std::vector<double> mappedMs;
    std::vector<double> drawnMs;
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
    if (!watcher.damageOk()) {
        std::fprintf(stderr, "start-up: the X server does not report drawing (DAMAGE); no first-frame times\n");
    }
    std::vector<Program> programs;
    programs.push_back({"tool", "corvanta", {options.tool}, {}, {}, {}, 0, {}});
    programs.push_back({"bare", "bare-window", {options.bare}, {}, {}, {}, 0, {}});
    programs.push_back({"fair", "fair-window", {options.fair}, {}, {}, {}, 0, {}});
    if (const std::optional<std::string> cutecom = FindInPath("cutecom")) {
        programs.push_back({"cutecom", "CuteCom", {*cutecom}, {}, {}, {}, 0, {}});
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
            Child child = Start(program.args, env, -1, scratch.log);
            if (child.pid < 0) {
                ++program.failures;
                continue;
            }
            const auto shown = watcher.WaitForWindow(child.pid, 20000, 3000, [&child] { return Tend(child); });
            if (shown) {
                program.seen = watcher.Describe(shown->window);
                // Let it paint and settle before it is closed, so the peak
                // memory is that of a window in use.
                TendFor({&child}, 500);
                watcher.AskToClose(shown->window);
            } else {
                ::kill(child.pid, SIGTERM);
            }
            Reap({&child}, 5000);
            if (!shown || (watcher.damageOk() && !shown->drawnMs)) {
                ++program.failures;
                continue;
            }
            if (round > 0) {
                program.mappedMs.push_back(shown->mappedMs - startMs);
                program.drawnMs.push_back(shown->drawnMs.value_or(NAN) - startMs);
                program.peakMiB.push_back(child.peakMiB);
            }
        }
    }

    bool complete = true;
    for (const Program& program : programs) {
        const double mapped = Median(program.mappedMs);
        const double drawn = Median(program.drawnMs);
        const double mib = Median(program.peakMiB);
        std::printf("  %-12s exec -> mapped: median %.1f ms (min %.1f, max %.1f); -> first frame: median %.1f ms "
                    "(min %.1f, max %.1f)\n",
                    program.name, mapped, corvanta::bench::Min(program.mappedMs),
                    corvanta::bench::Max(program.mappedMs), drawn, corvanta::bench::Min(program.drawnMs),
                    corvanta::bench::Max(program.drawnMs));
        std::printf("  %-12s peak RSS median %.1f MiB; window seen: %s%s\n", "", mib, program.seen.c_str(),
                    program.failures > 0 ? " (some starts failed)" : "");
        const std::string key = std::string("start_") + program.key;
        Figure((key + "_mapped_ms").c_str(), mapped);
        Figure((key + "_drawn_ms").c_str(), drawn);
        Figure((key + "_rss_mib").c_str(), mib);
        complete = complete && program.failures == 0 && static_cast<int>(program.mappedMs.size()) == options.starts;
    }
    Figure("start_count", options.starts);
    return complete;
}

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: corvanta-bench-processes --tool PATH --window PATH --bare PATH --fair PATH\n"
                 "                                --floor-core PATH --floor-widgets PATH [--seconds N] [--rounds N]\n"
                 "                                [--starts N]\n");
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
        } else if (arg == "--fair") {
            options.fair = value;
        } else if (arg == "--floor-core") {
            options.floorCore = value;
        } else if (arg == "--floor-widgets") {
            options.floorWidgets = value;
        } else if (arg == "--seconds") {
            options.seconds = std::atoi(value);
        } else if (arg == "--rounds") {
            options.rounds = std::atoi(value);
        } else if (arg == "--starts") {
            options.starts = std::atoi(value);
        } else {
            Usage();
        }
    }
    if (options.tool.empty() || options.window.empty() || options.bare.empty() || options.fair.empty() ||
        options.floorCore.empty() || options.floorWidgets.empty() || options.seconds <= 0 || options.rounds <= 0 ||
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
