#include "tools/cli/Station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>

#include "serial/StopSignals.h"
#include "tools/cli/Commission.h"
#include "tools/cli/Output.h"
#include "tools/cli/RecordFile.h"

namespace corvanta::cli {

namespace {

// The units of one line so far.
struct LineTally {
    int done = 0;
    int failed = 0;  // failed, or left unverified
    int alreadyConfigured = 0;
    // What ended the line: an interrupt, the port failing or not opening.
    std::optional<Failure> stop;
};

// What the operator sees of every line; lives on the main thread.
class Board {
public:
    Board(const std::vector<std::string>& ports, bool terminal)
        : ports_(ports), status_(ports.size(), "waiting"), tallies_(ports.size()), terminal_(terminal && ports.size() > 1)
    {
    }

    QObject* context() { return &context_; }

    // From a line's thread.
    void Post(std::size_t line, std::function<void(Board&, std::size_t)> event)
    {
        QMetaObject::invokeMethod(&context_, [this, line, event = std::move(event)] { event(*this, line); },
                                  Qt::QueuedConnection);
    }

    void Note(std::size_t line, const std::string& text)
    {
        cli::Note(Single() ? text : ports_[line] + ": " + text);
        Redraw();
    }
    // A step of a unit: shown on the port's status line, or as a line of its own.
    void Step(std::size_t line, int unit, const std::string& what)
    {
        SetStatus(line, "unit " + std::to_string(unit) + " " + what);
        if (!Single() && !terminal_) {
            Print(ports_[line] + ": unit " + std::to_string(unit) + ": " + what + "\n");
        }
    }
    void Finished(std::size_t line, int unit, UnitResult result, const std::string& report, const std::string& message)
    {
        LineTally& tally = tallies_[line];
        ++(result == UnitResult::Done ? tally.done : result == UnitResult::Failed ? tally.failed : tally.alreadyConfigured);
        const std::string text =
            "unit " + std::to_string(unit) + ": " + UnitResultName(result) + (message.empty() ? "" : ": " + message);
        if (Single()) {
            Print(report + text + "\n");
        } else if (terminal_) {
            SetStatus(line, text + ", unplug it");
        } else {
            std::string lines;
            for (std::size_t start = 0; start < report.size();) {
                const std::size_t end = report.find('\n', start);
                lines += ports_[line] + ": " + report.substr(start, end - start) + "\n";
                start = end + 1;
            }
            Print(lines + ports_[line] + ": " + text + "\n");
        }
    }
    void Unplug(std::size_t line, int unit)
    {
        // On a terminal the status line says so already.
        if (Single()) {
            Note(line, "unplug unit " + std::to_string(unit));
        } else if (!terminal_) {
            Print(ports_[line] + ": unit " + std::to_string(unit) + ": unplug it\n");
        }
    }
    void Ended(std::size_t line, const std::optional<Failure>& stop)
    {
        tallies_[line].stop = stop;
        if (stop && !IsStop(stop->code)) {
            SetStatus(line, "stopped: " + stop->message);
        }
    }

    // Per port and in total.
    void Summary()
    {
        if (terminal_) {
            Redraw();
        }
        LineTally total;
        std::string text;
        for (std::size_t line = 0; line < ports_.size(); ++line) {
            const LineTally& tally = tallies_[line];
            total.done += tally.done;
            total.failed += tally.failed;
            total.alreadyConfigured += tally.alreadyConfigured;
            if (!Single()) {
                text += ports_[line] + ": " + TallyText(tally) + "\n";
            }
        }
        Print(text + TallyText(total) + "\n");
    }

    const std::vector<LineTally>& tallies() const { return tallies_; }

private:
    bool Single() const { return ports_.size() == 1; }

    static std::string TallyText(const LineTally& tally)
    {
        std::string text = "units done: " + std::to_string(tally.done) + ", failed: " + std::to_string(tally.failed);
        if (tally.alreadyConfigured > 0) {
            text += ", already configured: " + std::to_string(tally.alreadyConfigured);
        }
        return text;
    }

    void SetStatus(std::size_t line, std::string text)
    {
        status_[line] = std::move(text);
        Redraw();
    }

    // The status lines, rewritten in place below whatever came before.
    void Redraw()
    {
        if (!terminal_) {
            return;
        }
        std::string text = drawn_ ? "\033[" + std::to_string(ports_.size()) + "A" : std::string();
        for (std::size_t line = 0; line < ports_.size(); ++line) {
            const LineTally& tally = tallies_[line];
            text += "\r\033[K" + ports_[line] + "  " + status_[line] + "  (done " + std::to_string(tally.done) +
                    ", failed " + std::to_string(tally.failed) + ")\n";
        }
        drawn_ = true;
        Print(text);
    }

    QObject context_;
    std::vector<std::string> ports_;
    std::vector<std::string> status_;
    std::vector<LineTally> tallies_;
    bool terminal_;
    bool drawn_ = false;
};

// One line's events, on its own thread: the record row is written there,
// before the line goes on to its next unit; the rest goes to the board.
class LineEvents final : public UnitEvents {
public:
    LineEvents(Board& board, std::size_t line, std::string port, RecordFile* record, std::mutex& recordMutex)
        : board_(board), line_(line), port_(std::move(port)), record_(record), recordMutex_(recordMutex)
    {
    }

    void Note(const std::string& text) override
    {
        board_.Post(line_, [text](Board& b, std::size_t line) { b.Note(line, text); });
    }
    void Waiting(int unit) override
    {
        board_.Post(line_, [unit](Board& b, std::size_t line) {
            b.Step(line, unit, "waiting");
            if (b.tallies().size() == 1) {
                b.Note(line, "waiting for unit " + std::to_string(unit));
            }
        });
    }
    void Writing(int unit) override { Step(unit, "writing"); }
    void Verifying(int unit) override { Step(unit, "verifying"); }
    bool Finished(int unit, UnitResult result, const std::string& report, const std::string& message,
                  const Values& values, std::optional<Failure>& stop) override
    {
        board_.Post(line_, [=](Board& b, std::size_t line) { b.Finished(line, unit, result, report, message); });
        if (record_ == nullptr) {
            return true;
        }
        std::string error;
        const std::lock_guard lock(recordMutex_);
        if (record_->Append({QDateTime::currentDateTime(), port_, unit, result, message, values}, error)) {
            return true;
        }
        // A unit not on record must not look commissioned: the line stops.
        stop = Failure{ExitCode::Output, "the record could not be written: " + error};
        return false;
    }
    void Unplug(int unit) override
    {
        board_.Post(line_, [unit](Board& b, std::size_t line) {
            b.Unplug(line, unit);
        });
    }

private:
    void Step(int unit, const char* what)
    {
        board_.Post(line_, [unit, what](Board& b, std::size_t line) { b.Step(line, unit, what); });
    }

    Board& board_;
    std::size_t line_;
    std::string port_;
    RecordFile* record_;
    std::mutex& recordMutex_;
};

}  // namespace

ExitCode RunStation(const LineOptions& options, const EachOptions& each, const Values& changes)
{
    // The record is checked before any port is opened.
    std::optional<RecordFile> record;
    if (each.record) {
        std::string error;
        std::string cut;
        record = RecordFile::Open(*each.record, error, nullptr, &cut);
        if (!record) {
            return Report({ExitCode::InvalidInput, error});
        }
        if (!cut.empty()) {
            Note(cut);
        }
    }
    std::mutex recordMutex;
    Board board(each.ports, IsTerminal(stdout));

    // The lines, made on their own threads; the stop signals reach each.
    std::mutex linesMutex;
    std::vector<EncoderLine*> lines;
    std::optional<int> stopSignal;
    const auto stopAll = [&](int signal) {
        const std::lock_guard lock(linesMutex);
        stopSignal = signal;
        for (EncoderLine* line : lines) {
            line->Stop(signal);
        }
    };
    StopSignals stopSignals(stopAll);

    std::vector<std::unique_ptr<QThread>> threads;
    QEventLoop loop;
    std::size_t running = each.ports.size();
    for (std::size_t index = 0; index < each.ports.size(); ++index) {
        threads.push_back(std::unique_ptr<QThread>(QThread::create([&, index] {
            LineOptions lineOptions = options;
            lineOptions.port = each.ports[index];
            lineOptions.stopSignals = false;
            EncoderLine line(lineOptions);
            {
                const std::lock_guard lock(linesMutex);
                lines.push_back(&line);
                if (stopSignal) {
                    line.Stop(*stopSignal);
                }
            }
            LineEvents events(board, index, each.ports[index], record ? &*record : nullptr, recordMutex);
            const std::optional<Failure> stop = CommissionLine(line, changes, each.goneAfter, events);
            {
                const std::lock_guard lock(linesMutex);
                std::erase(lines, &line);
            }
            board.Post(index, [stop](Board& b, std::size_t i) { b.Ended(i, stop); });
        })));
        QObject::connect(threads.back().get(), &QThread::finished, board.context(), [&] {
            if (--running == 0) {
                loop.quit();
            }
        });
        threads.back()->start();
    }
    loop.exec();
    for (const auto& thread : threads) {
        thread->wait();
    }
    // The events the lines posted last.
    QCoreApplication::sendPostedEvents(board.context());
    board.Summary();

    bool failed = false;
    std::optional<Failure> lineFailure;
    for (const LineTally& tally : board.tallies()) {
        failed = failed || tally.failed > 0;
        if (tally.stop && !IsStop(tally.stop->code) && !lineFailure) {
            lineFailure = tally.stop;
        }
    }
    if (lineFailure && lineFailure->code == ExitCode::Output) {
        return Report(*lineFailure);
    }
    if (failed) {
        return ExitCode::UnitsFailed;
    }
    return lineFailure ? Report(*lineFailure) : ExitCode::Ok;
}

}  // namespace corvanta::cli
