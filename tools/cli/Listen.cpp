#include "tools/cli/Listen.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "monitor/BusMonitor.h"
#include "tools/cli/CaptureFile.h"
#include "tools/cli/Output.h"
#include "tools/cli/QtLineEnvironment.h"

namespace corvanta::cli {

namespace {

// Bytes whose function's length does not decide end at this much silence:
// USB adapters and TCP deliver in batches, so the character times of the
// line say nothing about the host's receive times.
constexpr std::chrono::milliseconds kListenSilence{50};
// How often a stop, the end of --seconds and the status line are looked at.
constexpr std::chrono::milliseconds kListenTick{100};

class BusListener final : public PortEvents {
public:
    BusListener(EncoderLine& line, LineEnvironment& environment, const ListenOptions& options,
                std::shared_ptr<CaptureFile> capture)
        : line_(line),
          environment_(environment),
          options_(options),
          monitor_(kListenSilence),
          silence_(environment.MakeTimer(kListenSilence)),
          tick_(environment.MakeTimer(kListenTick)),
          status_(IsTerminal(stderr)),
          start_(environment.Now()),
          capture_(std::move(capture))
    {
        if (capture_) {
            capturePort_ = capture_->AddPort(line_.options().port, start_);
        }
        silence_->SetHandler([this] {
            silence_->Stop();
            monitor_.Tick(Since());
            Drain();
            Rearm();
        });
        tick_->SetHandler([this] { OnTick(); });
    }
    ~BusListener() override
    {
        line_.port().SetEvents(nullptr);
        silence_->Stop();
        tick_->Stop();
    }
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;

    // Ends with the port's failure, or nothing at a stop, --count or --seconds.
    Step<std::optional<Failure>> Run()
    {
        return Step<std::optional<Failure>>(
            [this](std::function<void()> fn) { environment_.Post(std::move(fn)); },
            [this](std::function<void(std::optional<Failure>)> done) {
                done_ = std::move(done);
                line_.port().SetEvents(this);
                tick_->Start();
                // Bytes that came while the port was being opened.
                BytesWaiting();
            });
    }

    // What waits is cut, the summary is written.
    void Finish()
    {
        monitor_.Finish();
        Drain();
        ClearStatus();
        std::fprintf(stderr, "%s\n", monitor::SummaryText(monitor_.counters()).c_str());
    }

    void BytesWaiting() override
    {
        if (!done_) {
            return;
        }
        const std::vector<std::uint8_t> bytes = line_.port().ReadAll();
        if (bytes.empty()) {
            return;
        }
        monitor_.Push(bytes, Since());
        Drain();
        Rearm();
    }

    void PortBroke(PortError error) override { End(Failure{ExitCode::Port, line_.PortFailureText(error)}); }

private:
    monitor::Micros Since() const { return environment_.Now() - start_; }

    void Rearm()
    {
        silence_->Stop();
        if (const std::optional<monitor::Micros> deadline = monitor_.Deadline()) {
            silence_->SetInterval(std::max(*deadline - Since(), monitor::Micros(1)));
            silence_->Start();
        }
    }

    void Drain()
    {
        while (!full_) {
            const std::optional<monitor::SeenFrame> frame = monitor_.Next();
            if (!frame) {
                return;
            }
            // Every frame goes into the capture, whatever is shown.
            if (capture_) {
                capture_->Add(capturePort_, start_ + frame->time, frame->decoded.role == monitor::Role::Request, false,
                              frame->bytes, frame->decoded.crcOk, frame->gap);
            }
            if (options_.address && frame->decoded.address != options_.address) {
                continue;
            }
            ClearStatus();
            const std::string line = options_.json ? monitor::FrameJson(*frame) : monitor::FrameText(*frame);
            // Nothing more once the output is gone or --count is reached.
            full_ = !Print(line + "\n") || (options_.count && ++shown_ >= *options_.count);
            if (full_) {
                End(std::nullopt);
            }
        }
    }

    void OnTick()
    {
        if (environment_.Stopping() || (options_.span && Since() >= *options_.span)) {
            End(std::nullopt);
            return;
        }
        if (status_) {
            std::fprintf(stderr, "\r%s\033[K", monitor::SummaryText(monitor_.counters()).c_str());
            statusShown_ = true;
        }
    }

    void ClearStatus()
    {
        if (statusShown_) {
            std::fprintf(stderr, "\r\033[K");
            statusShown_ = false;
        }
    }

    void End(std::optional<Failure> failure)
    {
        if (!done_) {
            return;
        }
        tick_->Stop();
        silence_->Stop();
        line_.port().SetEvents(nullptr);
        const auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(failure));
    }

    EncoderLine& line_;
    LineEnvironment& environment_;
    ListenOptions options_;
    monitor::BusMonitor monitor_;
    std::unique_ptr<Timer> silence_;
    std::unique_ptr<Timer> tick_;
    bool status_;
    bool statusShown_ = false;
    std::chrono::microseconds start_;
    long long shown_ = 0;
    bool full_ = false;
    std::shared_ptr<CaptureFile> capture_;
    std::uint32_t capturePort_ = 0;
    std::function<void(std::optional<Failure>)> done_;
};

}  // namespace

Task<ExitCode> Listen(LineEnvironment& environment, LineOptions options, ListenOptions listen)
{
    // The listener captures what it cuts; the line's own tap sees nothing.
    const std::shared_ptr<CaptureFile> capture = std::move(options.capture);
    EncoderLine line(options, environment);
    // Adapters that switch their direction by RTS stay receiving, from the
    // opening on. A line without RTS (a network port, a pseudo-terminal)
    // has nothing to drop.
    line.port().SetRequestToSend(false);
    // Awaited by name: no temporary lives across the suspension.
    Step<std::optional<Failure>> open = line.Open();
    const std::optional<Failure> opened = co_await open;
    // A stop is a listener's normal end, while it connects too.
    if (opened) {
        co_return IsStop(opened->code) ? ExitCode::Ok : Report(*opened);
    }
    Note("listening on " + options.port + "; nothing is sent");
    BusListener listener(line, environment, listen, capture);
    Step<std::optional<Failure>> run = listener.Run();
    const std::optional<Failure> failure = co_await run;
    listener.Finish();
    if (failure) {
        co_return Report(*failure);
    }
    co_return ExitCode::Ok;
}

ExitCode RunListen(const LineOptions& options, const ListenOptions& listen)
{
    return RunFlow([&](LineEnvironment& environment) { return Listen(environment, options, listen); });
}

}  // namespace corvanta::cli
