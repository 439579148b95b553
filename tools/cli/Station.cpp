#include "tools/cli/Station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>

#include "tools/cli/Commission.h"
#include "tools/cli/Output.h"
#include "tools/cli/QtLineEnvironment.h"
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

    std::vector<std::string> ports_;
    std::vector<std::string> status_;
    std::vector<LineTally> tallies_;
    bool terminal_;
    bool drawn_ = false;
};

// Writes the record's rows on a thread of its own: a row's fsync and the
// file's lock may take their time, and no line waits for another meanwhile.
class RecordWriter {
public:
    RecordWriter(RecordFile& record, LineEnvironment& environment) : record_(record), environment_(environment)
    {
        thread_.start();
        worker_.moveToThread(&thread_);
    }
    ~RecordWriter()
    {
        thread_.quit();
        thread_.wait();
    }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // The error, empty once the row is on record.
    Step<std::string> Append(RecordRow row)
    {
        return Step<std::string>([this](std::function<void()> fn) { environment_.Post(std::move(fn)); },
                                 [this, row = std::move(row)](std::function<void(std::string)> done) {
                                     QMetaObject::invokeMethod(&worker_, [this, row, done = std::move(done)] {
                                         std::string error;
                                         record_.Append(row, error);
                                         // Back to the lines' thread.
                                         environment_.Post([done, error] { done(error); });
                                     });
                                 });
    }

private:
    RecordFile& record_;
    LineEnvironment& environment_;
    QThread thread_;
    QObject worker_;
};

// One line's events: the record row is written before the line goes on to
// its next unit; the rest goes to the board.
class LineEvents final : public UnitEvents {
public:
    LineEvents(Board& board, std::size_t line, std::string port, RecordWriter* record)
        : board_(board), line_(line), port_(std::move(port)), record_(record)
    {
    }

    void Note(const std::string& text) override { board_.Note(line_, text); }
    void Waiting(int unit) override
    {
        board_.Step(line_, unit, "waiting");
        if (board_.tallies().size() == 1) {
            board_.Note(line_, "waiting for unit " + std::to_string(unit));
        }
    }
    void Writing(int unit) override { board_.Step(line_, unit, "writing"); }
    void Verifying(int unit) override { board_.Step(line_, unit, "verifying"); }
    Task<bool> Finished(int unit, UnitResult result, std::string report, std::string message, Values values,
                        std::optional<Failure>& stop) override
    {
        board_.Finished(line_, unit, result, report, message);
        if (record_ == nullptr) {
            co_return true;
        }
        RecordRow row{QDateTime::currentDateTime(), port_, unit, result, message, values};
        const std::string error = co_await record_->Append(std::move(row));
        if (error.empty()) {
            co_return true;
        }
        // A unit not on record must not look commissioned: the line stops.
        stop = Failure{ExitCode::Output, "the record could not be written: " + error};
        co_return false;
    }
    void Unplug(int unit) override { board_.Unplug(line_, unit); }

private:
    Board& board_;
    std::size_t line_;
    std::string port_;
    RecordWriter* record_;
};

// One line from its opening to what ended it.
Task<std::optional<Failure>> RunLine(LineEnvironment& environment, LineOptions options, Values changes,
                                     std::chrono::milliseconds goneAfter, LineEvents& events)
{
    EncoderLine line(options, environment);
    std::optional<Failure> stop = co_await CommissionLine(line, changes, goneAfter, events);
    co_return stop;
}

Task<ExitCode> Station(LineEnvironment& environment, LineOptions options, EachOptions each, Values changes,
                       RecordFile* record)
{
    Board board(each.ports, IsTerminal(stdout));
    std::optional<RecordWriter> writer;
    if (record != nullptr) {
        writer.emplace(*record, environment);
    }
    std::vector<std::unique_ptr<LineEvents>> events;
    // Every line runs on this thread; the flow goes on once all have ended.
    std::size_t running = each.ports.size();
    std::optional<std::function<void()>> allEnded;
    for (std::size_t index = 0; index < each.ports.size(); ++index) {
        LineOptions lineOptions = options;
        lineOptions.port = each.ports[index];
        events.push_back(std::make_unique<LineEvents>(board, index, each.ports[index], writer ? &*writer : nullptr));
        Spawn<std::optional<Failure>>(RunLine(environment, lineOptions, changes, each.goneAfter, *events.back()),
                                      [&, index](std::optional<Failure> stop) {
                                          board.Ended(index, stop);
                                          if (--running == 0 && allEnded) {
                                              (*allEnded)();
                                          }
                                      });
    }
    if (running > 0) {
        Step<bool> linesEnded([&environment](std::function<void()> fn) { environment.Post(std::move(fn)); },
                              [&](std::function<void(bool)> done) { allEnded = [done] { done(true); }; });
        co_await linesEnded;
    }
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
        co_return Report(*lineFailure);
    }
    if (failed) {
        co_return ExitCode::UnitsFailed;
    }
    co_return lineFailure ? Report(*lineFailure) : ExitCode::Ok;
}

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
    return RunFlow([&](LineEnvironment& environment) {
        return Station(environment, options, each, changes, record ? &*record : nullptr);
    });
}

}  // namespace corvanta::cli
