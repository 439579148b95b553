// soak: the tool polls the simulated encoder for a long time through the real
// stack (QSerialPort, Qt timers and widgets, a pseudo-terminal) while the
// line misbehaves at random: fault modes switched, garbage bursts, the line
// dropped and brought back at a new path, the port opened again. It reports
// what went over the line, crashes and hangs of the tool (which runs in a
// child process, started again after a crash) and the resident memory at the
// start and the end. Exits non-zero on a crash, a hang, memory growth beyond
// the margin, or a tool that does not poll again once the faults stop.
//
//   soak [--minutes N] [--seconds N] [--seed N] [--rss-margin-mib N]

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"
#include "serial/QtSerialPort.h"
#include "tests/faults/LineTap.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "ui/EncoderTool.h"
#include "ui/QtControls.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using corvanta::ExchangeState;

// The defaults stand for each option left out. The duration is kept in milliseconds so that
// fractions of a minute survive: --minutes 0.5 gives 30000.
struct Options {
    std::chrono::milliseconds duration = 30min;
    std::uint32_t seed = 1;
    double rssMarginMiB = 4;
};

// What a child reports, as "key value" pairs on one line; the counts are
// cumulative within a run.
enum Key : std::size_t {
    kRequestsSent,
    kWriteFailures,
    kAnswersHandled,
    kFramesDropped,
    kFaultSwitches,
    kGarbageBursts,
    kGarbageBytes,
    kLineDrops,
    kPortErrors,
    kLoadTimeouts,
    kReopenings,
    kClicks,
    kCountKeys,  // the counts above add up over runs; the rest are per run
    // Takes the value of kCountKeys, 12, again, so the marker uses up no slot and the indexes run
    // without a gap from 0 to 16.
    kRssStartKiB = kCountKeys,
    kRssEndKiB,
    kRssPeakKiB,
    kRecovered,  // 1: polling again once the faults stopped
    kDone,       // 1: the final report
    kKeys,
};
// In the order of Key, since Line and Parse pair names and values by index; a new key needs its
// name at the same place. A name may hold no space, because Parse splits at white space.
constexpr std::array<const char*, kKeys> kKeyNames{
    "requests",   "write_failures", "answers",     "dropped",   "fault_switches", "garbage_bursts",
    "garbage_bytes", "line_drops",  "port_errors", "load_timeouts", "reopenings",  "clicks",
    "rss_start_kib", "rss_end_kib", "rss_peak_kib", "recovered", "done",
};

// One set of figures, all zero at first. The child fills one and sends it as text; the parent
// parses it back and sums the counts over the runs.
struct Figures {
    std::array<std::uint64_t, kKeys> values{};

    std::uint64_t& operator[](Key key) { return values[key]; }
    std::uint64_t operator[](Key key) const { return values[key]; }

    // Writes every key, zeros too, so that each line stands alone and a lost one costs nothing
    // once the next arrives: "requests 5 write_failures 0 ... done 0".
    std::string Line() const
    {
        std::string line;
        for (std::size_t k = 0; k < kKeys; ++k) {
            line += std::string(kKeyNames[k]) + ' ' + std::to_string(values[k]) + ' ';
        }
        return line + '\n';
    }

    // Keys missing from the line stay 0 and unknown ones are passed over. Reading stops at the
    // first pair whose value is no number.
    static Figures Parse(const std::string& line)
    {
        Figures figures;
        std::istringstream in(line);
        std::string key;
        std::uint64_t value = 0;
        while (in >> key >> value) {
            for (std::size_t k = 0; k < kKeys; ++k) {
                if (key == kKeyNames[k]) {
                    figures.values[k] = value;
                }
            }
        }
        return figures;
    }

    // Stops before kCountKeys: memory sizes and flags of separate processes have no meaningful
    // sum, so main takes those from the last run alone.
    void AddCounts(const Figures& run)
    {
        for (std::size_t k = 0; k < kCountKeys; ++k) {
            values[k] += run.values[k];
        }
    }
};

// The second field of statm is the resident size in pages: 2560 pages of 4096 bytes give 10240
// KiB. The result is 0 when the file cannot be read.
std::uint64_t ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Counts what the tool writes to the line.
class CountingPort : public corvanta::SerialPort {
public:
    CountingPort(corvanta::SerialPort& port, Figures& figures) : port_(port), figures_(figures) {}

    corvanta::PortError Probe(const std::string& device) override { return port_.Probe(device); }
    corvanta::PortError Open(const std::string& device, const corvanta::LineSettings& settings) override
    {
        return port_.Open(device, settings);
    }
    bool Close() override { return port_.Close(); }
    bool IsOpen() const override { return port_.IsOpen(); }
    void DiscardInput() override { port_.DiscardInput(); }
    void DiscardOutput() override { port_.DiscardOutput(); }
    corvanta::PortError Write(std::span<const std::uint8_t> bytes) override
    {
        const corvanta::PortError error = port_.Write(bytes);
        // Failed writes are counted apart, and the error goes back to the caller unchanged, so the
        // tool reacts as it would without the counter.
        ++figures_[error == corvanta::PortError::None ? kRequestsSent : kWriteFailures];
        return error;
    }
    std::vector<std::uint8_t> ReadAll() override { return port_.ReadAll(); }
    void SetEvents(corvanta::PortEvents* events) override { port_.SetEvents(events); }

private:
    corvanta::SerialPort& port_;
    Figures& figures_;
};

// The end-of-frame timer, counting each frame as the link is about to judge it.
class FrameEndTimer : public corvanta::Timer {
public:
    FrameEndTimer(corvanta::Timer& timer, Figures& figures) : timer_(timer), figures_(figures) {}

    // Comes after construction because the tool takes this timer in its constructor and the link
    // is only reachable through the finished tool. Until then link_ is null and nothing is
    // counted.
    void Watch(const corvanta::SerialLink& link) { link_ = &link; }

    void Start() override { timer_.Start(); }
    void Stop() override { timer_.Stop(); }
    bool IsRunning() const override { return timer_.IsRunning(); }
    void SetInterval(std::chrono::microseconds interval) override { timer_.SetInterval(interval); }
    void SetHandler(corvanta::Handler handler) override
    {
        // The count is taken before the wrapped handler runs, while the buffer still holds the
        // frame. The lambda keeps this, so the object must stay where it is for as long as the
        // timer can fire.
        timer_.SetHandler([this, handler = std::move(handler)] {
            // A timeout with nothing received is no frame and counts neither as handled nor as
            // dropped.
            if (link_ != nullptr && link_->ReceiveCount() > 0) {
                const std::int16_t n = link_->ReceiveCount();
                // A full buffer means more came than it holds: the link drops that frame.
                const bool accepted =
                    n < corvanta::kReceiveBufferSize && corvanta::IsFrameAccepted(link_->ReceiveBuffer(), n);
                ++figures_[accepted ? kAnswersHandled : kFramesDropped];
            }
            handler();
        });
    }

private:
    corvanta::Timer& timer_;
    Figures& figures_;
    const corvanta::SerialLink* link_ = nullptr;
};

// Acknowledged at once; only counted.
class CountingBox : public corvanta::MessageBox {
public:
    explicit CountingBox(Figures& figures) : figures_(figures) {}
    void Show(std::string_view text) override
    {
        // Only this exact text counts as a port error; any other message is put down as a load
        // timeout.
        ++figures_[text == "串口错误" ? kPortErrors : kLoadTimeouts];
    }

private:
    Figures& figures_;
};

// The window's controls on real widgets, never shown.
struct Widgets {
    // The member initializers have run by now, so lists and textBoxes already wrap real widgets
    // and can be filled through the same interface the tool uses.
    Widgets()
    {
        const std::initializer_list<std::initializer_list<const char*>> items{
            {"4800", "9600", "19200", "38400", "57600", "115200"},
            {"主动", "被动", "MODBUS"},
            {"单圈", "多圈"},
            {"往复", "循环"},
            {"顺时针", "逆时针"},
            {"12位", "16位"},
            {"无校验", "ODD", "EVEN"},
        };
        // Index 0 gets no items here; the seven lists go to indexes 1 to 7, in the order written
        // above.
        std::size_t k = 1;  // Combo2 .. Combo8
        for (const auto& list : items) {
            for (const char* item : list) {
                lists[k].AddItem(item);
            }
            ++k;
        }
        const std::array<const char*, 10> texts{"1", "4096", "4096", "3600", "3276", "0", "4096", "0", "0", "0"};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            textBoxes[i].SetText(texts[i]);
        }
    }

    // Declared first because it is the parent of every widget below and deletes them. As the last
    // member destroyed, it also outlives the wrappers that refer to those widgets.
    QWidget window;
    std::array<QPushButton*, 4> buttons{new QPushButton(&window), new QPushButton(&window), new QPushButton(&window),
                                        new QPushButton(&window)};
    std::array<QComboBox*, 8> combos{new QComboBox(&window), new QComboBox(&window), new QComboBox(&window),
                                     new QComboBox(&window), new QComboBox(&window), new QComboBox(&window),
                                     new QComboBox(&window), new QComboBox(&window)};
    std::array<QLineEdit*, 10> edits{new QLineEdit(&window), new QLineEdit(&window), new QLineEdit(&window),
                                     new QLineEdit(&window), new QLineEdit(&window), new QLineEdit(&window),
                                     new QLineEdit(&window), new QLineEdit(&window), new QLineEdit(&window),
                                     new QLineEdit(&window)};
    QLabel* status = new QLabel(&window);

    // The wrappers are built from the pointers above, so they have to be declared after them.
    std::array<corvanta::QtButton, 4> commands{corvanta::QtButton(*buttons[0]), corvanta::QtButton(*buttons[1]),
                                               corvanta::QtButton(*buttons[2]), corvanta::QtButton(*buttons[3])};
    std::array<corvanta::QtListBox, 8> lists{
        corvanta::QtListBox(*combos[0]), corvanta::QtListBox(*combos[1]), corvanta::QtListBox(*combos[2]),
        corvanta::QtListBox(*combos[3]), corvanta::QtListBox(*combos[4]), corvanta::QtListBox(*combos[5]),
        corvanta::QtListBox(*combos[6]), corvanta::QtListBox(*combos[7])};
    std::array<corvanta::QtTextBox, 10> textBoxes{
        corvanta::QtTextBox(*edits[0]), corvanta::QtTextBox(*edits[1]), corvanta::QtTextBox(*edits[2]),
        corvanta::QtTextBox(*edits[3]), corvanta::QtTextBox(*edits[4]), corvanta::QtTextBox(*edits[5]),
        corvanta::QtTextBox(*edits[6]), corvanta::QtTextBox(*edits[7]), corvanta::QtTextBox(*edits[8]),
        corvanta::QtTextBox(*edits[9])};
    corvanta::QtLabel label18{*status};
    // SoakRun hands this one to the tool through FrameEndTimer; the other two go to it directly.
    corvanta::QtTimer timer1{50ms};
    corvanta::QtTimer timer2{200ms};
    corvanta::QtTimer timer3{5000ms};
};

// One run of the tool, until the deadline; progress goes to reportFd.
class SoakRun {
public:
    // Members are built in the order of their declaration: the pseudo-terminal is opened, the tap
    // connects to it, and the path the tap returns is the one the tool gets for port 1. The lambda
    // reads toolPath_ at each call, so it gives the new path after a reconnection.
    SoakRun(Clock::time_point deadline, std::uint32_t seed, int reportFd)
        : deadline_(deadline),
          random_(seed),
          reportFd_(reportFd),
          linePath_(line_.OpenPty()),
          toolPath_(tap_.Connect(linePath_)),
          port_(qtPort_, figures_),
          frameEnd_(widgets_.timer1, figures_),
          box_(figures_),
          controls_{widgets_.commands[0], widgets_.commands[1], widgets_.commands[2], widgets_.commands[3],
                    widgets_.lists[0],    widgets_.lists[1],    widgets_.lists[2],    widgets_.lists[3],
                    widgets_.lists[4],    widgets_.lists[5],    widgets_.lists[6],    widgets_.lists[7],
                    widgets_.textBoxes[0], widgets_.textBoxes[1], widgets_.textBoxes[2], widgets_.textBoxes[3],
                    widgets_.textBoxes[4], widgets_.textBoxes[5], widgets_.textBoxes[6], widgets_.textBoxes[7],
                    widgets_.textBoxes[8], widgets_.textBoxes[9], widgets_.label18,      frameEnd_,
                    widgets_.timer2,      widgets_.timer3,      box_},
          tool_(port_, controls_, [this](std::int16_t n) { return n == 1 ? toolPath_ : std::string{}; })
    {
        // Counting and the simulated encoder are both in place before Load, so nothing the tool
        // does from there on goes uncounted or finds the line not started.
        frameEnd_.Watch(tool_.link());
        line_.Start();
        tool_.Load();
    }
    ~SoakRun()
    {
        // The port outlives the tool; no notification may reach it meanwhile.
        qtPort_.SetEvents(nullptr);
    }
    // The members refer to one another and several lambdas hold this; a copy would still point
    // into the original.
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // Runs the event loop until the deadline, with everything driven by timers on this one thread.
    // Their handlers cannot overlap, so they share the figures and the random generator without a
    // lock.
    void Run()
    {
        // What is left until the deadline, not the whole duration: a run started after a crash
        // gets a shorter warm-up and calm stretch to match.
        const auto total = deadline_ - Clock::now();
        // Qt and the font machinery allocate lazily at first; memory is
        // measured from the end of this warm-up on.
        warmUpEnd_ = Clock::now() + std::min<Clock::duration>(total / 10, 60s);
        // The last stretch has no faults: the tool must poll again by itself.
        calmFrom_ = deadline_ - std::min<Clock::duration>(total / 5, 15s);

        QTimer supervisor;
        QObject::connect(&supervisor, &QTimer::timeout, [&] { Supervise(); });
        supervisor.start(100);
        QTimer faults;
        // Fires once and is started again by its own handler, so that each gap can be drawn
        // afresh. With 1.4 s on average, 30 minutes bring roughly 1285 injections.
        faults.setSingleShot(true);
        QObject::connect(&faults, &QTimer::timeout, [&] {
            if (Clock::now() < calmFrom_) {
                InjectSomething();
            }
            faults.start(std::uniform_int_distribution<int>(300, 2500)(random_));
        });
        faults.start(1000);
        QTimer report;
        QObject::connect(&report, &QTimer::timeout, [&] { Report(); });
        report.start(1000);
        QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(total), qApp, &QApplication::quit);
        QApplication::exec();

        // Set only after the event loop has ended, so a child that leaves earlier in any way has
        // sent nothing but reports with done 0, and the parent can tell.
        figures_[kDone] = 1;
        // Needs a baseline from the calm stretch, ten more answers since, and a port that is not
        // closed: from a baseline of 5000, at least 5010. The has_value test must come first, as
        // it guards the dereference.
        figures_[kRecovered] = answersAtCalm_.has_value() && figures_[kAnswersHandled] >= *answersAtCalm_ + 10 &&
                               tool_.exchange().state() != ExchangeState::StateClosed;
        Report();
    }

private:
    void Report()
    {
        const std::uint64_t rss = ResidentKiB();
        // The highest of the samples taken once a second; a shorter peak between two reports is
        // not seen.
        figures_[kRssPeakKiB] = std::max(figures_[kRssPeakKiB], rss);
        // Taken once, at the first report after the warm-up. Zero marks it as not yet taken, and
        // main fails a last run that still has zero here.
        if (figures_[kRssStartKiB] == 0 && Clock::now() >= warmUpEnd_) {
            figures_[kRssStartKiB] = rss;
        }
        // Overwritten at each report, so the last one sent gives the figure for the end, even when
        // the run breaks off.
        figures_[kRssEndKiB] = rss;
        // Assigned, not added: both terms are running totals, and adding them every second would
        // count the same drops again.
        figures_[kLineDrops] = line_.counters().drops + hardDrops_;
        const std::string line = figures_.Line();
        // The parent reads whole lines; a short write only loses one progress line.
        [[maybe_unused]] const ssize_t written = ::write(reportFd_, line.data(), line.size());
    }

    // Brings the line back when it is gone and opens the port when it is closed.
    void Supervise()
    {
        // Done once, at the first tick of the calm stretch. Injections stop by themselves then,
        // but the mode set by the last one would stay in force.
        if (Clock::now() >= calmFrom_ && !calm_) {
            calm_ = true;
            line_.SetFault(corvanta::sim::FaultMode::None());
        }
        // The baseline waits until the tool is seen polling, so answers from before it recovered
        // do not count towards the ten that Run asks for.
        if (calm_ && !answersAtCalm_ && tool_.exchange().state() == ExchangeState::StatePolling) {
            answersAtCalm_ = figures_[kAnswersHandled];
        }
        if (tool_.exchange().state() != ExchangeState::StateClosed) {
            return;
        }
        // Has to come before the click: the tool opens whatever toolPath_ names at that moment,
        // and with the line gone the old path leads nowhere.
        if (!line_.lineOpen() || !tap_.connected()) {
            Reconnect();
        }
        widgets_.buttons[0]->click();
        // Counts attempts, not successes: while the port stays closed, each tick of 100 ms adds
        // one.
        ++figures_[kReopenings];
    }

    // The line goes first because the tap connects to the path it returns. The tool is not told;
    // it meets the new path when it next asks for the port.
    void Reconnect()
    {
        linePath_ = line_.Reopen();
        toolPath_ = tap_.Connect(linePath_);
    }

    void InjectSomething()
    {
        using corvanta::sim::FaultMode;
        // The thresholds are running sums of percentages: 25 no fault, 7 each for bad CRC, split,
        // exceptions and out of range, 3 silent, 4 drop after, 18 garbage, 4 reconnection, 18
        // operator. A pick of 54 passes 53 but not 56, so the line goes silent. A changed share
        // moves every threshold after it.
        const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
        // Going back to no fault is a switch like the others and is counted as one. The last three
        // branches set no mode, so they come on top of the one in force.
        if (pick < 25) {
            line_.SetFault(FaultMode::None());
        } else if (pick < 32) {
            line_.SetFault(FaultMode::BadCrc());
        } else if (pick < 39) {
            line_.SetFault(FaultMode::Split(std::uniform_int_distribution<int>(10, 120)(random_)));
        } else if (pick < 46) {
            line_.SetFault(FaultMode::Exceptions());
        } else if (pick < 53) {
            line_.SetFault(FaultMode::OutOfRange());
        } else if (pick < 56) {
            line_.SetFault(FaultMode::Silent());
        } else if (pick < 60) {
            line_.SetFault(FaultMode::DropAfter(std::uniform_int_distribution<int>(0, 30)(random_)));
        } else if (pick < 78) {
            // Never empty: from 1 to 300 bytes, each the low 8 bits of one draw.
            const int length = std::uniform_int_distribution<int>(1, 300)(random_);
            std::vector<std::uint8_t> burst(static_cast<std::size_t>(length));
            for (auto& b : burst) {
                b = static_cast<std::uint8_t>(random_());
            }
            tap_.Inject(burst);
            ++figures_[kGarbageBursts];
            figures_[kGarbageBytes] += burst.size();
            return;
        } else if (pick < 82) {
            // The adapter pulled out; it comes back under a new name.
            Reconnect();
            // Kept apart from the figures because Report overwrites kLineDrops with the sum of
            // this and the line's own counter.
            ++hardDrops_;
            return;
        } else {
            // The operator: read, save or preset; a disabled button takes no click.
            widgets_.buttons[static_cast<std::size_t>(std::uniform_int_distribution<int>(1, 3)(random_))]->click();
            // Counts the attempt, whether or not the button was enabled. Button 0 is left out of
            // the draw, as only Supervise presses it.
            ++figures_[kClicks];
            return;
        }
        // Reached only by the branches that set a mode; the others return after counting for
        // themselves.
        ++figures_[kFaultSwitches];
    }

    Clock::time_point deadline_;
    Clock::time_point warmUpEnd_;
    Clock::time_point calmFrom_;
    // Keeps Supervise from clearing the fault mode again at every tick.
    bool calm_ = false;
    // Empty until the tool is seen polling in the calm stretch; 0 would not do as a marker, since
    // it is a possible count.
    std::optional<std::uint64_t> answersAtCalm_;
    // Draws the gaps, picks, lengths and garbage bytes alike, so one seed gives one sequence of
    // them. The figures still vary with timing.
    std::mt19937 random_;
    int reportFd_;
    std::uint64_t hardDrops_ = 0;
    // Declared ahead of port_, frameEnd_ and box_, which keep references to it.
    Figures figures_;

    // From here on each member may use those above it, and destruction goes the other way: the
    // tool first, then its controls and port, the line last. Moving one of these changes both
    // orders.
    corvanta::sim::SimulatedLine line_;
    corvanta::testing::LineTap tap_;
    std::string linePath_;
    std::string toolPath_;
    corvanta::QtSerialPort qtPort_;
    CountingPort port_;
    Widgets widgets_;
    FrameEndTimer frameEnd_;
    CountingBox box_;
    corvanta::FormControls controls_;
    corvanta::EncoderTool tool_;
};

int RunChild(Clock::time_point deadline, std::uint32_t seed, int reportFd)
{
    // Must be set before QApplication is built, which picks the platform then. A value already in
    // the environment wins, so the soak can be run on another platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // QApplication keeps references to these, so they are declared before it and live longer.
    int argc = 1;
    char name[] = "soak";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Built after app and so destroyed before it, as widgets need a living QApplication.
    SoakRun run(deadline, seed, reportFd);
    run.Run();
    return 0;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Options come in pairs, so a last word without a value is refused whatever it is.
        if (i + 1 >= argc) {
            return false;
        }
        // Text that is no number reads as 0, which the test at the end refuses when it was meant
        // as the duration. The increment steps over the value, so the loop lands on the next
        // option.
        const double value = std::strtod(argv[++i], nullptr);
        if (arg == "--minutes") {
            // This and --seconds set the same field; the later one on the command line wins.
            options.duration = std::chrono::milliseconds(static_cast<std::int64_t>(value * 60000));
        } else if (arg == "--seconds") {
            options.duration = std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint32_t>(value);
        } else if (arg == "--rss-margin-mib") {
            options.rssMarginMiB = value;
        } else {
            return false;
        }
    }
    return options.duration > 0ms;
}

// The run in progress, so that stopping the soak stops the tool too.
volatile sig_atomic_t runningChild = 0;

// Calls nothing but kill and _exit, both allowed in a signal handler. The exit status follows the
// shell's custom: 130 for SIGINT, 143 for SIGTERM.
extern "C" void StopRunningChild(int signal)
{
    // Zero means that no child is running; kill with pid 0 would signal the whole process group.
    if (runningChild > 0) {
        ::kill(runningChild, SIGKILL);
    }
    ::_exit(128 + signal);
}

double MiB(std::uint64_t kib)
{
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

// Starts one child at a time, follows its reports until the pipe ends, classifies how it went and
// starts the next while time is left. Exits with 0 when all checks pass, 1 when one fails, and 2
// on wrong options or when pipe or fork fails.
int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: soak [--minutes N] [--seconds N] [--seed N] [--rss-margin-mib N]\n");
        return 2;
    }
    // A child that reports nothing for this long is taken to hang.
    constexpr int kSilenceLimitMs = 30000;

    std::signal(SIGTERM, StopRunningChild);
    std::signal(SIGINT, StopRunningChild);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + options.duration;
    Figures total;
    Figures last;
    int runs = 0;
    int crashes = 0;
    int hangs = 0;
    // No run is started with 2 s or less to go. This also ends the loop after a run that reached
    // the deadline.
    while (Clock::now() + 2s < deadline) {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("pipe");
            return 2;
        }
        // Empties the buffers before they are copied by fork, or text waiting in them could be
        // printed by both processes.
        std::fflush(nullptr);
        // The parent never creates a QApplication, so each child sets up Qt from nothing and
        // inherits no state of an earlier run.
        const pid_t child = ::fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0) {
            // The handlers come along through fork; with the default action back, a signal simply
            // ends the child.
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGINT, SIG_DFL);
            ::close(fds[0]);
            // The first run uses the seed as given and the next one seed + 1, so a run after a
            // crash does not go through the same sequence again.
            const int code = RunChild(deadline, options.seed + static_cast<std::uint32_t>(runs), fds[1]);
            ::close(fds[1]);
            // Leaves without the exit handlers and static destructors inherited from the parent.
            std::_Exit(code);
        }
        // From here the handler can stop the child. The parent then closes its own write end:
        // while that stayed open, read would never see the end of the pipe, and a dead child would
        // pass for a hang after 30 s.
        runningChild = child;
        ::close(fds[1]);
        ++runs;
        std::string pending;
        Figures latest;
        bool hung = false;
        for (;;) {
            pollfd in{fds[0], POLLIN, 0};
            // The limit starts anew with each wait, so it bounds the silence and not the length of
            // the run. A healthy child writes every second.
            const int ready = ::poll(&in, 1, kSilenceLimitMs);
            if (ready == 0) {
                hung = true;
                ::kill(child, SIGKILL);
                break;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            // Zero is the end of the pipe, which comes once the child has gone; an error ends the
            // reading in the same way.
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            // A read may end in the middle of a line or bring several: each whole line is parsed
            // and removed, and the rest waits in pending for the next read.
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                // Replaces the earlier figures instead of adding to them, since the child's counts
                // are cumulative.
                latest = Figures::Parse(pending.substr(0, end));
            }
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        runningChild = 0;
        // A hang is told apart first, because the killed child would otherwise look like a crash
        // by SIGKILL. An exit with status 0 but no final report is not accepted either.
        const bool clean = !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0 && latest[kDone] == 1;
        if (hung) {
            ++hangs;
            std::fprintf(stderr, "soak: run %d hung and was killed\n", runs);
        } else if (!clean) {
            ++crashes;
            if (WIFSIGNALED(status)) {
                std::fprintf(stderr, "soak: run %d died of signal %d (%s)\n", runs, WTERMSIG(status),
                             ::strsignal(WTERMSIG(status)));
            } else {
                std::fprintf(stderr, "soak: run %d ended with status %d before its report\n", runs,
                             WEXITSTATUS(status));
            }
        }
        // Memory and recovery are judged on the last run only, while the counts of a crashed run
        // still go into the total, as far as its last report.
        last = latest;
        total.AddCounts(latest);
    }

    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
    // Subtracted as floating point so that shrinking memory gives a negative figure: 51200 KiB
    // down to 50176 is -1.00 MiB, where unsigned values would wrap.
    const double growth = MiB(last[kRssEndKiB]) - MiB(last[kRssStartKiB]);
    // The cast matches %llu, as std::uint64_t is unsigned long on some platforms.
    const auto count = [&](Key key) { return static_cast<unsigned long long>(total[key]); };
    std::printf("soak: %.1f minutes, seed %u, %d run(s) of the tool\n", minutes, options.seed, runs);
    std::printf("  requests sent          %llu (write failures %llu)\n", count(kRequestsSent), count(kWriteFailures));
    std::printf("  answers handled        %llu\n", count(kAnswersHandled));
    std::printf("  frames dropped         %llu\n", count(kFramesDropped));
    std::printf("  fault modes switched   %llu\n", count(kFaultSwitches));
    std::printf("  garbage bursts         %llu (%llu bytes)\n", count(kGarbageBursts), count(kGarbageBytes));
    std::printf("  line drops             %llu\n", count(kLineDrops));
    std::printf("  port errors shown      %llu\n", count(kPortErrors));
    std::printf("  load timeouts shown    %llu\n", count(kLoadTimeouts));
    std::printf("  port opened again      %llu\n", count(kReopenings));
    std::printf("  operator clicks        %llu\n", count(kClicks));
    std::printf("  crashes                %d\n", crashes);
    std::printf("  hangs                  %d\n", hangs);
    std::printf("  resident memory        start %.1f MiB, end %.1f MiB, peak %.1f MiB: %+.2f MiB (margin %.1f MiB)\n",
                MiB(last[kRssStartKiB]), MiB(last[kRssEndKiB]), MiB(last[kRssPeakKiB]), growth, options.rssMarginMiB);
    std::printf("  polling again at end   %s\n", last[kRecovered] == 1 ? "yes" : "no");

    std::vector<std::string> failures;
    if (crashes > 0) {
        failures.push_back("crashes");
    }
    if (hangs > 0) {
        failures.push_back("hangs");
    }
    // Without a sample from after the warm-up there is nothing to compare with, so that fails too.
    // The peak is printed but not judged.
    if (last[kRssStartKiB] == 0 || growth > options.rssMarginMiB) {
        failures.push_back("memory growth");
    }
    if (last[kRecovered] != 1) {
        failures.push_back("no polling at the end");
    }
    if (total[kAnswersHandled] == 0) {
        failures.push_back("no answer handled");
    }
    if (failures.empty()) {
        std::printf("soak: passed\n");
        return 0;
    }
    std::string reasons;
    for (const std::string& f : failures) {
        // The separator goes in front of every reason but the first: "crashes, memory growth".
        reasons += (reasons.empty() ? "" : ", ") + f;
    }
    std::printf("soak: FAILED (%s)\n", reasons.c_str());
    return 1;
}
