#include "tools/cli/Station.h"

#include <QDateTime>

#include <algorithm>
#include <functional>
#include <memory>

#include "tools/cli/Commission.h"
#include "tools/cli/DatabaseRecordModule.h"
#include "tools/cli/Modules.h"
#include "tools/cli/Output.h"
#include "tools/cli/QtLineEnvironment.h"
#include "tools/cli/RecordFile.h"
#include "tools/cli/RecordWriter.h"
#include "tools/cli/Terminal.h"

namespace corvanta::cli {

namespace {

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

// What the operator sees of every line.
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

    // After each event: once the output fails, no line begins another unit.
    void CheckOutput()
    {
        if (OutputFailed()) {
            EndLines(kOutputEnded);
        }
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

// One line's events: the record row is written before the line goes on to
// its next unit; the rest goes to the board.
class LineEvents final : public UnitEvents {
public:
    LineEvents(Board& board, std::size_t line, std::string port, RecordWriter* record)
        : board_(board), line_(line), port_(std::move(port)), record_(record)
    {
    }

    void Note(const std::string& text) override
    {
        board_.Note(line_, text);
        board_.CheckOutput();
    }
    void Waiting(int unit) override
    {
        board_.Step(line_, unit, "waiting");
        if (board_.tallies().size() == 1) {
            board_.Note(line_, "waiting for unit " + std::to_string(unit));
        }
        board_.CheckOutput();
    }
    void Writing(int unit) override { Step(unit, "writing"); }
    void Verifying(int unit) override { Step(unit, "verifying"); }
    Task<bool> Finished(int unit, UnitResult result, std::string report, std::string message, Values values,
                        std::optional<Failure>& stop) override
    {
        UnitResult shown = result;
        std::string said = message;
        if (record_ != nullptr) {
            RecordRow row{QDateTime::currentDateTime(), port_, unit, result, message, values, std::nullopt};
            Task<Recorded> recording = RecordUnit(*record_, std::move(row));
            Recorded recorded = co_await recording;
            shown = recorded.shown;
            said = std::move(recorded.said);
            stop = std::move(recorded.stop);
            for (const std::string& news : recorded.news) {
                board_.Note(line_, news);
            }
        }
        board_.Finished(line_, unit, shown, report, said);
        board_.CheckOutput();
        co_return !stop;
    }
    void Unplug(int unit) override
    {
        board_.Unplug(line_, unit);
        board_.CheckOutput();
    }
    void PortDown(const std::string& reason) override
    {
        board_.PortDown(line_, reason);
        board_.CheckOutput();
    }
    void PortBack() override
    {
        board_.PortBack(line_);
        board_.CheckOutput();
    }

private:
    void Step(int unit, const char* what)
    {
        board_.Step(line_, unit, what);
        board_.CheckOutput();
    }

    Board& board_;
    std::size_t line_;
    std::string port_;
    RecordWriter* record_;
};

// One line from its opening to what ended it.
Task<std::optional<Failure>> RunLine(LineEnvironment& environment, LineOptions options, Values changes,
                                     std::chrono::milliseconds goneAfter, PortLoss portLoss, UnitEvents& events)
{
    EncoderLine line(options, environment);
    std::optional<Failure> stop = co_await CommissionLine(line, changes, goneAfter, portLoss, events);
    co_return stop;
}

}  // namespace

// The lines side by side on one thread, until each has ended.
Task<ExitCode> Station(LineEnvironment& environment, LineOptions options, EachOptions each, Values changes,
                       std::vector<RecordSink*> records)
{
    Board board(each.ports, IsTerminal(stdout), [&environment](const Failure& failure) { environment.EndPollsAll(failure); });
    std::optional<RecordWriter> writer;
    if (!records.empty()) {
        writer.emplace(records, environment);
    }
    // Several lines wait out a lost port, the others going on meanwhile; a
    // single one ends with it, as the other commands do.
    const PortLoss portLoss{each.ports.size() > 1};
    std::vector<std::unique_ptr<LineEvents>> events;
    std::size_t running = each.ports.size();
    std::function<void()> allEnded;
    for (std::size_t index = 0; index < each.ports.size(); ++index) {
        LineOptions lineOptions = options;
        lineOptions.port = each.ports[index];
        events.push_back(std::make_unique<LineEvents>(board, index, each.ports[index], writer ? &*writer : nullptr));
        Spawn<std::optional<Failure>>(
            RunLine(environment, lineOptions, changes, each.goneAfter, portLoss, *events.back()),
            [&board, &running, &allEnded, index](std::optional<Failure> stop) {
                board.Ended(index, stop);
                if (--running == 0 && allEnded) {
                    allEnded();
                }
            });
    }
    if (running > 0) {
        Step<bool> linesEnded([&environment](std::function<void()> fn) { environment.Post(std::move(fn)); },
                              [&allEnded](std::function<void(bool)> done) { allEnded = [done] { done(true); }; });
        co_await linesEnded;
    }
    // What waits to be sent goes on the summary.
    std::optional<Failure> recordFailure;
    std::vector<std::string> recordNotes;
    for (RecordSink* record : records) {
        if (std::optional<Failure> finished = record->Finish()) {
            recordNotes.push_back(finished->message);
            if (!recordFailure) {
                recordFailure = std::move(finished);
            }
        }
    }
    board.Summary();
    for (const std::string& note : recordNotes) {
        Note(note);
    }

    bool failed = false;
    std::optional<Failure> lineFailure;
    for (const LineTally& tally : board.tallies()) {
        failed = failed || tally.failed > 0;
        if (tally.stop && !IsStop(tally.stop->code) && !tally.stop->message.empty() && !lineFailure) {
            lineFailure = tally.stop;
        }
    }
    if (lineFailure && lineFailure->code == ExitCode::Output) {
        co_return Report(*lineFailure);
    }
    if (OutputFailed()) {
        co_return ExitCode::Output;  // said as the command ends
    }
    if (failed) {
        co_return ExitCode::UnitsFailed;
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
        co_return ExitCode::Port;
    }
    if (lineFailure) {
        co_return Report(*lineFailure);
    }
    co_return recordFailure ? recordFailure->code : ExitCode::Ok;
}

std::unique_ptr<RecordSink> OpenDatabaseRecordIfBuilt(const DatabaseRecordOptions& options,
                                                     std::optional<Failure>& failure)
{
#if defined(CORVANTA_DATABASE_MODULE)
    static DatabaseRecordFactory factory = nullptr;
    static std::string why;
    if (factory == nullptr && why.empty()) {
        factory = reinterpret_cast<DatabaseRecordFactory>(
            ResolveInModule(CORVANTA_DATABASE_MODULE, kDatabaseRecordFactoryName, why));
    }
    if (factory == nullptr) {
        failure = Failure{ExitCode::Usage, "the database record cannot be used: " + why};
        return nullptr;
    }
    return std::unique_ptr<RecordSink>(factory(options, failure));
#else
    (void)options;
    failure = Failure{ExitCode::Usage, "this build of corvanta-cli has no database record: --record takes a FILE"};
    return nullptr;
#endif
}

ExitCode RunUpload(const DatabaseRecordOptions& options)
{
    std::optional<Failure> failure;
    std::unique_ptr<RecordSink> record = OpenDatabaseRecordIfBuilt(options, failure);
    if (record) {
        failure = record->Finish();
    }
    if (!failure) {
        return ExitCode::Ok;
    }
    return Report({failure->code == ExitCode::RecordWaiting ? ExitCode::Port : failure->code, failure->message});
}

ExitCode RunStation(const LineOptions& options, const EachOptions& each, const Values& changes)
{
    // The records are checked before any port is opened.
    std::vector<std::unique_ptr<RecordSink>> records;
    for (const std::string& given : each.records) {
        std::string error;
        if (IsDatabaseUri(given)) {
            const DatabaseRecordOptions database{given, each.spool, each.station};
            std::optional<Failure> failure;
            std::unique_ptr<RecordSink> record = OpenDatabaseRecordIfBuilt(database, failure);
            if (!record) {
                return Report(*failure);
            }
            if (std::optional<std::string> news = record->News()) {
                Note(*news);
            }
            records.push_back(std::move(record));
            continue;
        }
        std::string cut;
        std::optional<RecordFile> record = RecordFile::Open(given, error, nullptr, &cut);
        if (!record) {
            return Report({ExitCode::InvalidInput, error});
        }
        if (!cut.empty()) {
            Note(cut);
        }
        records.push_back(std::make_unique<RecordFile>(std::move(*record)));
    }
    std::vector<RecordSink*> open;
    for (const std::unique_ptr<RecordSink>& record : records) {
        open.push_back(record.get());
    }
    return RunFlow([&](LineEnvironment& environment) { return Station(environment, options, each, changes, open); });
}

}  // namespace corvanta::cli
