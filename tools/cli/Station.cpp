#include "tools/cli/Station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "serial/StopSignals.h"
#include "tools/cli/Commission.h"
#include "tools/cli/Output.h"
#include "tools/cli/RecordFile.h"
#include "tools/cli/Terminal.h"

namespace corvanta::cli {

namespace {

// How long a unit's row waits for another program to let go of the record.
constexpr std::chrono::milliseconds kRecordLockWait{2000};
// The width a terminal that does not tell is taken to have.
constexpr int kDefaultColumns = 80;
// Below this many columns for its status, a line is cut as a whole.
constexpr int kLeastStatusColumns = 10;

// What ends the lines once the output failed; where it failed says why.
const Failure kOutputEnded{ExitCode::Output, {}};

// The units of one line so far.
struct LineTally {
    int done = 0;
    int failed = 0;  // failed, left unverified, or not on record
    int alreadyConfigured = 0;
    // Why the line waits for its port, while it does.
    std::optional<std::string> down;
    int portLosses = 0;
    // What ended the line: an interrupt, the port failing or not opening,
    // the output failing.
    std::optional<Failure> stop;
};

// What the operator sees of every line; lives on the main thread.
class Board {
public:
    // endLines: once the output fails, no line begins another unit.
    Board(const std::vector<std::string>& ports, bool terminal, std::function<void(const Failure&)> endLines)
        : ports_(ports),
          status_(ports.size(), "waiting"),
          tallies_(ports.size()),
          terminal_(terminal && ports.size() > 1),
          endLines_(std::move(endLines))
    {
        if (terminal_) {
            resizes_.emplace([this] { Redraw(); });
        }
    }

    QObject* context() { return &context_; }

    // From a line's thread.
    void Post(std::size_t line, std::function<void(Board&, std::size_t)> event)
    {
        QMetaObject::invokeMethod(
            &context_,
            [this, line, event = std::move(event)] {
                event(*this, line);
                if (OutputFailed()) {
                    EndLines(kOutputEnded);
                }
            },
            Qt::QueuedConnection);
    }

    void Note(std::size_t line, const std::string& text)
    {
        // On a terminal the note takes the board's place, and the board comes back below it.
        if (terminal_) {
            Print(Erase());
        }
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
    void PortDown(std::size_t line, const std::string& reason)
    {
        LineTally& tally = tallies_[line];
        tally.portLosses += tally.down ? 0 : 1;
        tally.down = reason;
        Event(line, "waiting for the port: " + reason);
    }
    void PortBack(std::size_t line)
    {
        tallies_[line].down.reset();
        Event(line, "the port is open");
    }
    void Ended(std::size_t line, const std::optional<Failure>& stop)
    {
        tallies_[line].stop = stop;
        if (stop && !IsStop(stop->code) && !stop->message.empty()) {
            SetStatus(line, "stopped: " + stop->message);
        }
        if (stop && stop->code == ExitCode::Output) {
            EndLines(*stop);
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
                text += ports_[line] + ": " + TallyText(tally) + PortText(tally) + "\n";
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
    static std::string PortText(const LineTally& tally)
    {
        if (tally.down) {
            return "; waiting for the port: " + *tally.down;
        }
        if (tally.portLosses > 0) {
            return "; waited for the port " + std::to_string(tally.portLosses) + " time(s)";
        }
        return {};
    }

    // On the port's status line, or as a line of its own.
    void Event(std::size_t line, const std::string& text)
    {
        SetStatus(line, text);
        if (!Single() && !terminal_) {
            Print(ports_[line] + ": " + text + "\n");
        }
    }

    void SetStatus(std::size_t line, std::string text)
    {
        status_[line] = std::move(text);
        Redraw();
    }

    void EndLines(const Failure& failure)
    {
        if (!linesEnded_) {
            linesEnded_ = true;
            endLines_(failure);
        }
    }

    static int Columns() { return std::max(1, TerminalColumns(stdout).value_or(kDefaultColumns)); }

    // Up to the board's first row, and the rows below cleared: as many rows
    // as its lines take at the terminal's width now, which may have
    // narrowed since they were drawn.
    std::string Erase()
    {
        const int columns = Columns();
        int rows = 0;
        for (const int width : drawn_) {
            rows += std::max(1, (width + columns - 1) / columns);
        }
        drawn_.clear();
        return rows == 0 ? std::string() : "\033[" + std::to_string(rows) + "A\r\033[J";
    }

    // The port, its status and its tally in columns: the status gives way first.
    std::string StatusLine(std::size_t line, int columns) const
    {
        const LineTally& tally = tallies_[line];
        const std::string head = ports_[line] + "  ";
        const std::string tail =
            "  (done " + std::to_string(tally.done) + ", failed " + std::to_string(tally.failed) + ")";
        const int room = columns - DisplayColumns(head) - DisplayColumns(tail);
        if (room >= kLeastStatusColumns) {
            return head + FitColumns(status_[line], room) + tail;
        }
        return FitColumns(head + status_[line] + tail, columns);
    }

    // The status lines, rewritten in place below whatever came before, each
    // on one row: the last column is left free, where some terminals wrap.
    void Redraw()
    {
        if (!terminal_) {
            return;
        }
        std::string text = Erase();
        const int columns = Columns();
        for (std::size_t line = 0; line < ports_.size(); ++line) {
            const std::string shown = StatusLine(line, columns - 1);
            drawn_.push_back(DisplayColumns(shown));
            text += shown + "\n";
        }
        Print(text);
    }

    QObject context_;
    std::vector<std::string> ports_;
    std::vector<std::string> status_;
    std::vector<LineTally> tallies_;
    bool terminal_;
    std::function<void(const Failure&)> endLines_;
    bool linesEnded_ = false;
    // The display width of each line as last drawn; none before the first drawing.
    std::vector<int> drawn_;
    std::optional<TerminalResizes> resizes_;
};

// One line's events, on its own thread: the record row is written there,
// before the line goes on to its next unit; the rest goes to the board.
class LineEvents final : public UnitEvents {
public:
    LineEvents(Board& board, std::size_t line, const EncoderLine& encoderLine, RecordFile* record)
        : board_(board), line_(line), encoderLine_(encoderLine), record_(record)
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
        UnitResult shown = result;
        std::string said = message;
        std::string error;
        AppendError why{};
        const LockWait wait{kRecordLockWait, [this] { return encoderLine_.StopRequested(); }};
        if (record_ != nullptr &&
            !record_->Append({QDateTime::currentDateTime(), encoderLine_.options().port, unit, result, message, values},
                             error, wait, &why)) {
            if (why == AppendError::NotLocked) {
                // A unit not on record must not look commissioned; the line goes on.
                shown = UnitResult::Failed;
                said = (result == UnitResult::Failed ? message + "; " : std::string(UnitResultName(result)) + ", but ") +
                       "its row is not recorded: " + error;
            } else {
                // The record cannot be written: the line stops.
                stop = Failure{ExitCode::Output, "the record could not be written: " + error};
            }
        }
        board_.Post(line_, [=](Board& b, std::size_t line) { b.Finished(line, unit, shown, report, said); });
        return !stop;
    }
    void Unplug(int unit) override
    {
        board_.Post(line_, [unit](Board& b, std::size_t line) {
            b.Unplug(line, unit);
        });
    }
    void PortDown(const std::string& reason) override
    {
        board_.Post(line_, [reason](Board& b, std::size_t line) { b.PortDown(line, reason); });
    }
    void PortBack() override
    {
        board_.Post(line_, [](Board& b, std::size_t line) { b.PortBack(line); });
    }

private:
    void Step(int unit, const char* what)
    {
        board_.Post(line_, [unit, what](Board& b, std::size_t line) { b.Step(line, unit, what); });
    }

    Board& board_;
    std::size_t line_;
    const EncoderLine& encoderLine_;
    RecordFile* record_;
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

    // The lines, made on their own threads; the stop signals, and the end of
    // the output, reach each.
    std::mutex linesMutex;
    std::vector<EncoderLine*> lines;
    std::optional<int> stopSignal;
    std::optional<Failure> linesEnded;
    const auto stopAll = [&](int signal) {
        const std::lock_guard lock(linesMutex);
        stopSignal = signal;
        for (EncoderLine* line : lines) {
            line->Stop(signal);
        }
    };
    const auto endAll = [&](const Failure& failure) {
        const std::lock_guard lock(linesMutex);
        linesEnded = failure;
        for (EncoderLine* line : lines) {
            line->EndPolls(failure);
        }
    };
    StopSignals stopSignals(stopAll);
    Board board(each.ports, IsTerminal(stdout), endAll);
    // Several lines wait out a lost port, the others going on meanwhile; a
    // single one ends with it, as the other commands do.
    const PortLoss portLoss{each.ports.size() > 1};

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
                if (linesEnded) {
                    line.EndPolls(*linesEnded);
                }
            }
            LineEvents events(board, index, line, record ? &*record : nullptr);
            const std::optional<Failure> stop = CommissionLine(line, changes, each.goneAfter, portLoss, events);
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
        if (tally.stop && !IsStop(tally.stop->code) && !tally.stop->message.empty() && !lineFailure) {
            lineFailure = tally.stop;
        }
    }
    if (lineFailure && lineFailure->code == ExitCode::Output) {
        return Report(*lineFailure);
    }
    if (OutputFailed()) {
        return ExitCode::Output;  // said as the command ends
    }
    if (failed) {
        return ExitCode::UnitsFailed;
    }
    // A line whose port never came back, each named.
    bool down = false;
    for (std::size_t line = 0; line < each.ports.size(); ++line) {
        if (const std::optional<std::string>& reason = board.tallies()[line].down) {
            Note(each.ports[line] + ": " + *reason);
            down = true;
        }
    }
    if (down) {
        return ExitCode::Port;
    }
    return lineFailure ? Report(*lineFailure) : ExitCode::Ok;
}

}  // namespace corvanta::cli
