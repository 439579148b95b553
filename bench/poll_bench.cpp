// corvanta-bench-poll: the real window on the real Qt port in this process,
// against a pseudo-terminal whose far side a thread of this program plays with
// the simulated encoder's request handler. Because both ends share one clock,
// it measures what needs timestamps on both sides of the line:
//   - answer to screen: last byte of a position answer written to the master
//     side -> Text10's text changed (and Text10 repainted);
//   - poll cadence: the intervals between requests as they reach the far side;
//   - open to loaded: the click on Command1 -> the 16 configuration fields filled.
//
//   corvanta-bench-poll [SECONDS]     (polling time, default 60)
//
// Prints "@ key value" lines for bench/run.sh.

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/Measure.h"
#include "serial/QtSerialPort.h"
#include "tools/encoder-sim/EncoderSimulator.h"
#include "tools/encoder-sim/RequestFramer.h"
#include "ui/Form1.h"

namespace {

using corvanta::bench::Figure;
using corvanta::bench::Max;
using corvanta::bench::Mean;
using corvanta::bench::Median;
using corvanta::bench::MonotonicMs;
using corvanta::bench::Percentile;

constexpr double kFrameGapMs = 50.0;
constexpr double kTickMs = 200.0;
constexpr double kDefaultPollSeconds = 60.0;
constexpr int kOpenings = 20;
constexpr std::size_t kMinAnswers = 200;

struct Request {
    double atMs;  // right after the read() that completed it
    std::vector<std::uint8_t> bytes;
};

// The encoder's end of the line. Unlike the encoder-sim loop it stamps every
// answer right after its write() returns, which is where the latency starts.
class FarSide {
public:
    FarSide()
    {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        // The slave stays open here too, so the master never sees a hang-up
        // while the window has the port closed between openings.
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        path_ = ::ttyname(slave_);
        int wake[2];
        if (::pipe(wake) != 0) {
            throw std::runtime_error("pipe failed");
        }
        wakeRead_ = wake[0];
        wakeWrite_ = wake[1];
        epochMs_ = MonotonicMs();
    }
    ~FarSide()
    {
        Stop();
        ::close(master_);
        ::close(slave_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
    }
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    const std::string& path() const { return path_; }

    void Start()
    {
        thread_ = std::thread([this] { Run(); });
    }
    void Stop()
    {
        if (thread_.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
            thread_.join();
        }
    }

    std::vector<Request> Requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // When the answer carrying this position was written, if one was.
    std::optional<double> WrittenAt(std::uint32_t position) const
    {
        std::lock_guard lock(mutex_);
        const auto it = positionWritten_.find(position);
        if (it == positionWritten_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

private:
    std::int64_t SimulatorMs() const { return static_cast<std::int64_t>(MonotonicMs() - epochMs_); }

    void Run()
    {
        corvanta::sim::RequestFramer framer;
        std::array<std::uint8_t, 256> buffer{};
        for (;;) {
            int timeout = -1;
            if (const auto deadline = framer.Deadline()) {
                timeout = static_cast<int>(std::max<std::int64_t>(0, *deadline - SimulatorMs()));
            }
            std::array<pollfd, 2> fds{{{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            double readMs = 0;
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t n = ::read(master_, buffer.data(), buffer.size());
                readMs = MonotonicMs();
                if (n > 0) {
                    framer.Push(std::span(buffer.data(), static_cast<std::size_t>(n)), SimulatorMs());
                }
            }
            framer.Tick(SimulatorMs());
            while (auto piece = framer.Next()) {
                if (piece->isRequest) {
                    Serve(piece->bytes, readMs);
                }
            }
        }
    }

    void Serve(const std::vector<std::uint8_t>& request, double readMs)
    {
        const corvanta::sim::Answer answer = simulator_.HandleRequest(request, SimulatorMs());
        {
            std::lock_guard lock(mutex_);
            requests_.push_back({readMs, request});
        }
        const std::vector<std::uint8_t> bytes = answer.Bytes();
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
        const double writtenMs = MonotonicMs();
        // A position answer: address, function 3, byte count 4, two registers.
        if (bytes.size() == 9 && bytes[1] == 3 && bytes[2] == 4) {
            const std::uint32_t position = (std::uint32_t{bytes[3]} << 24) | (std::uint32_t{bytes[4]} << 16) |
                                           (std::uint32_t{bytes[5]} << 8) | std::uint32_t{bytes[6]};
            std::lock_guard lock(mutex_);
            positionWritten_[position] = writtenMs;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string path_;
    double epochMs_ = 0;
    // Only the loop's thread touches the simulator. At its default speed of
    // 1000 counts per second every 200 ms poll gets a value of its own.
    corvanta::sim::EncoderSimulator simulator_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::unordered_map<std::uint32_t, double> positionWritten_;
};

// A modal box would stop the measurement; say what it would have said.
class ReportingMessageBox : public corvanta::MessageBox {
public:
    void Show(std::string_view text) override
    {
        std::fprintf(stderr, "message box: %.*s\n", static_cast<int>(text.size()), text.data());
        ++shown;
    }
    int shown = 0;
};

void RunFor(double ms)
{
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Stamps Text10's repaint after each change the field was given.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && pendingSince) {
            samples.push_back(MonotonicMs() - *pendingSince);
            pendingSince.reset();
        }
        return QObject::eventFilter(watched, event);
    }
    std::optional<double> pendingSince;  // write time of the answer now in the text
    std::vector<double> samples;
};

bool IsPositionRead(const std::vector<std::uint8_t>& request)
{
    return request.size() == 8 && request[1] == 3 && request[2] == 0 && request[3] == 21;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const double pollSeconds = argc > 1 ? std::atof(argv[1]) : kDefaultPollSeconds;
    FarSide far;
    far.Start();

    // COM1 is the pseudo-terminal; no other number stands for a device, so the
    // probe touches nothing else on this machine.
    corvanta::QtSerialPort port;
    ReportingMessageBox messageBox;
    corvanta::Form1 form(port, [path = far.path()](std::int16_t n) { return n == 1 ? path : std::string{}; }, &messageBox);
    form.Load();
    form.show();
    corvanta::FormControls& c = form.controls();

    auto* command1 = form.findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* text10 = form.findChild<QLineEdit*>(QStringLiteral("Text10"));
    if (command1 == nullptr || text10 == nullptr || c.Combo1.Text() != "COM1") {
        std::fprintf(stderr, "the window has no Command1/Text10, or COM1 is not listed\n");
        return 1;
    }

    // Answer to screen.
    std::vector<double> textSamples;
    int unmatched = 0;
    PaintWatch paint;
    text10->installEventFilter(&paint);
    QObject::connect(text10, &QLineEdit::textChanged, text10, [&](const QString& text) {
        const double shownMs = MonotonicMs();
        bool ok = false;
        const std::uint32_t value = text.toUInt(&ok);
        const std::optional<double> written = ok ? far.WrittenAt(value) : std::nullopt;
        if (!written) {
            ++unmatched;
            return;
        }
        textSamples.push_back(shownMs - *written);
        paint.pendingSince = *written;
    });

    // Open to loaded: the fields are blanked before each opening, since the
    // encoder's power-on values equal the window's defaults.
    std::array<corvanta::EditControl*, 16> fields{&c.Combo2, &c.Combo3, &c.Combo4, &c.Combo5, &c.Combo6, &c.Combo7,
                                                 &c.Combo8, &c.Text1,  &c.Text2,  &c.Text3,  &c.Text4,  &c.Text5,
                                                 &c.Text6,  &c.Text7,  &c.Text8,  &c.Text9};
    bool armed = false;
    double filledMs = 0;
    QEventLoop* waiting = nullptr;
    const auto onFieldChanged = [&] {
        if (!armed) {
            return;
        }
        for (corvanta::EditControl* field : fields) {
            if (field->Text().empty()) {
                return;
            }
        }
        filledMs = MonotonicMs();
        armed = false;
        if (waiting != nullptr) {
            waiting->quit();
        }
    };
    for (const char* name : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7", "Text8", "Text9"}) {
        QObject::connect(form.findChild<QLineEdit*>(QString::fromUtf8(name)), &QLineEdit::textChanged, &form,
                         onFieldChanged);
    }
    for (const char* name : {"Combo2", "Combo3", "Combo4", "Combo5", "Combo6", "Combo7", "Combo8"}) {
        auto* combo = form.findChild<QComboBox*>(QString::fromUtf8(name));
        QObject::connect(combo->lineEdit(), &QLineEdit::textChanged, &form, onFieldChanged);
    }
    // One opening, timed from the click; -1 when the fields never filled.
    const auto openAndLoad = [&]() -> double {
        for (corvanta::EditControl* field : fields) {
            field->SetText("");
        }
        armed = true;
        filledMs = 0;
        QEventLoop loop;
        waiting = &loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        const double clickMs = MonotonicMs();
        command1->click();
        if (armed) {
            loop.exec();
        }
        waiting = nullptr;
        armed = false;
        return filledMs > 0 ? filledMs - clickMs : -1.0;
    };

    // Polling: one opening, then 60 s of position polls.
    if (openAndLoad() < 0) {
        std::fprintf(stderr, "the configuration never loaded\n");
        return 1;
    }
    const double pollStartMs = MonotonicMs();
    RunFor(pollSeconds * 1000.0);
    const double pollEndMs = MonotonicMs();
    // The openings below poll too; only these 60 s count.
    const std::vector<double> shownSamples = textSamples;
    const std::vector<double> paintedSamples = paint.samples;
    const std::size_t answersShown = shownSamples.size();

    std::vector<double> requestTimes;
    for (const Request& request : far.Requests()) {
        if (request.atMs >= pollStartMs && request.atMs <= pollEndMs && IsPositionRead(request.bytes)) {
            requestTimes.push_back(request.atMs);
        }
    }
    std::vector<double> intervals;
    std::vector<double> deviations;
    for (std::size_t i = 1; i < requestTimes.size(); ++i) {
        intervals.push_back(requestTimes[i] - requestTimes[i - 1]);
        deviations.push_back(std::fabs(intervals.back() - kTickMs));
    }

    // Openings: close, let a late answer and the frame gap pass, open again.
    std::vector<double> openings;
    for (int i = 0; i < kOpenings; ++i) {
        command1->click();
        RunFor(150);
        const double ms = openAndLoad();
        if (ms < 0) {
            std::fprintf(stderr, "opening %d: the configuration never loaded\n", i + 1);
            continue;
        }
        openings.push_back(ms);
        RunFor(100);
    }
    command1->click();
    far.Stop();

    std::vector<double> aboveGap;
    for (const double ms : shownSamples) {
        aboveGap.push_back(ms - kFrameGapMs);
    }
    std::vector<double> paintAboveGap;
    for (const double ms : paintedSamples) {
        paintAboveGap.push_back(ms - kFrameGapMs);
    }

    std::printf("answer to screen (write of the last byte -> Text10 changed), minus the %.0f ms frame gap:\n",
                kFrameGapMs);
    std::printf("  %zu answers shown in %.0f s, %d texts without a matching answer\n", answersShown,
                pollSeconds, unmatched);
    std::printf("  text set: median %.3f ms, p99 %.3f ms, max %.3f ms\n", Median(aboveGap), Percentile(aboveGap, 99),
                Max(aboveGap));
    std::printf("  painted:  median %.3f ms, p99 %.3f ms (%zu paints)\n", Median(paintAboveGap),
                Percentile(paintAboveGap, 99), paintAboveGap.size());
    std::printf("poll cadence (position requests as they reach the far side):\n");
    std::printf("  %zu requests, mean interval %.3f ms, |interval - 200 ms|: mean %.3f, p99 %.3f, max %.3f ms\n",
                requestTimes.size(), Mean(intervals), Mean(deviations), Percentile(deviations, 99), Max(deviations));
    std::printf("open to loaded (click on Command1 -> 16 fields filled), %zu openings:\n", openings.size());
    std::printf("  median %.3f ms, min %.3f ms, max %.3f ms\n", Median(openings), corvanta::bench::Min(openings),
                Max(openings));
    if (messageBox.shown > 0) {
        std::printf("  %d message boxes were shown\n", messageBox.shown);
    }

    Figure("latency_answers", static_cast<double>(answersShown));
    Figure("latency_median_ms", Median(aboveGap));
    Figure("latency_p99_ms", Percentile(aboveGap, 99));
    Figure("paint_median_ms", Median(paintAboveGap));
    Figure("paint_p99_ms", Percentile(paintAboveGap, 99));
    Figure("cadence_requests", static_cast<double>(requestTimes.size()));
    Figure("cadence_mean_ms", Mean(intervals));
    Figure("cadence_dev_mean_ms", Mean(deviations));
    Figure("cadence_dev_p99_ms", Percentile(deviations, 99));
    Figure("open_count", static_cast<double>(openings.size()));
    Figure("open_median_ms", Median(openings));
    Figure("open_min_ms", corvanta::bench::Min(openings));
    Figure("open_max_ms", Max(openings));

    const bool complete = answersShown >= kMinAnswers && openings.size() == kOpenings && messageBox.shown == 0;
    if (!complete) {
        std::fprintf(stderr, "incomplete: %zu answers (want %zu), %zu of %d openings\n", answersShown, kMinAnswers,
                     openings.size(), kOpenings);
    }
    return complete ? 0 : 1;
}
