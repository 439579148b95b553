/*
 * Runs one commissioning coroutine per line and translates its events into tile states, counts and
 * record rows for the front end. Start creates a Line object for each configured line and spawns
 * RunLine with it; CommissionLine then calls that object as units come and go. Each Line writes to
 * its own entry in tiles_ and reports it through Changed. All lines share the environment, the
 * plan and, if there is a record, one Writer. The run is over when the last coroutine has ended.
 */
#include "tools/station/StationRun.h"

#include <QDateTime>
#include <QtGlobal>

#include <csignal>
#include <utility>

#include "tools/cli/RecordWriter.h"

namespace corvanta::station {

using cli::Failure;
using cli::Task;
using cli::UnitResult;

// QT_TRANSLATE_NOOP only marks the words for translation under the context "StateWord"; the
// English text is what comes back. A caller showing a translation has to look it up with that same
// context.
const char* StateWord(TileState state)
{
    switch (state) {
    case TileState::Waiting: return QT_TRANSLATE_NOOP("StateWord", "waiting");
    case TileState::WaitingForPort: return QT_TRANSLATE_NOOP("StateWord", "waiting for its port");
    case TileState::Writing: return QT_TRANSLATE_NOOP("StateWord", "writing");
    case TileState::Verifying: return QT_TRANSLATE_NOOP("StateWord", "verifying");
    case TileState::Done: return QT_TRANSLATE_NOOP("StateWord", "done");
    case TileState::Failed: return QT_TRANSLATE_NOOP("StateWord", "failed");
    case TileState::AlreadyConfigured: return QT_TRANSLATE_NOOP("StateWord", "already configured");
    }
    return "";
}

namespace {

// A unit gone after this long without an answer, as the command line's default.
constexpr std::chrono::milliseconds kGoneAfter{1000};

TileState StateOf(UnitResult result)
{
    switch (result) {
    case UnitResult::Done: return TileState::Done;
    case UnitResult::Failed: return TileState::Failed;
    case UnitResult::AlreadyConfigured: return TileState::AlreadyConfigured;
    }
    return TileState::Failed;
}

}  // namespace

// Defined here so that the header gets by with a forward declaration. It wraps the single sink in
// the list that RecordWriter takes.
struct StationRun::Writer {
    Writer(cli::RecordSink& record, LineEnvironment& environment) : writer({&record}, environment) {}
    cli::RecordWriter writer;
};

// One line's events, as its tile and the record's rows.
class StationRun::Line final : public cli::UnitEvents {
public:
    Line(StationRun& run, std::size_t index) : run_(run), index_(index) {}

    void Note(const std::string& text) override
    {
        Tile().message = text;
        run_.Changed(index_);
    }
    // Leaves the message alone, so the last unit's result stays readable while the line waits for
    // the next one.
    void Waiting(int unit) override
    {
        Tile().unplug = false;
        Set(unit, TileState::Waiting);
    }
    // Holds the unit back until its serial number is scanned, if the run asks for serials. The
    // coroutine parks its continuation in scan_; Scanned calls it with the number, or with nullopt
    // when the run stops, which ends the line as Interrupted.
    Task<std::optional<Failure>> Found(int unit) override
    {
        if (!run_.serials_) {
            co_return std::nullopt;
        }
        Tile().unit = unit;
        Tile().serialWanted = true;
        // scan_ is not filled yet at this point, so a front end that calls Serial from inside this
        // TileChanged gets false. It has to answer after the callback has returned.
        run_.Changed(index_);
        LineEnvironment& environment = run_.environment_;
        cli::Step<std::optional<std::string>> scanned(
            [&environment](std::function<void()> fn) { environment.Post(std::move(fn)); },
            [this](std::function<void(std::optional<std::string>)> done) { scan_ = std::move(done); });
        serial_ = co_await scanned;
        if (!serial_) {
            co_return Failure{cli::ExitCode::Interrupted, {}};
        }
        co_return std::nullopt;
    }
    // nullopt: the run stops.
    bool Scanned(std::optional<std::string> serial)
    {
        if (!scan_) {
            return false;
        }
        Tile().serialWanted = false;
        run_.Changed(index_);
        // scan_ is emptied before the continuation is called. A second scan for the same unit thus
        // returns false, and a continuation stored while this one runs is not wiped out.
        std::exchange(scan_, {})(std::move(serial));
        return true;
    }
    void Writing(int unit) override { Set(unit, TileState::Writing); }
    void Verifying(int unit) override { Set(unit, TileState::Verifying); }
    // Strings and values are taken by value because the coroutine may be suspended while the row
    // is written, after the caller's temporaries are gone. stop is a reference and has to outlive
    // the await. Returns false when the line must stop.
    Task<bool> Finished(int unit, UnitResult result, std::string /*report*/, std::string message, Values values,
                        std::optional<Failure>& stop) override
    {
        UnitResult shown = result;
        std::string said = message;
        // What the records have to say comes before the unit's result.
        std::string told;
        // Taking serial_ out with exchange keeps this unit's number from ending up in the next
        // unit's row.
        cli::RecordRow row{QDateTime::currentDateTime(), run_.lines_[index_].port, unit, result, message, values,
                           std::exchange(serial_, std::nullopt)};
        if (run_.writer_) {
            Task<cli::Recorded> recording = cli::RecordUnit(run_.writer_->writer, row);
            cli::Recorded recorded = co_await recording;
            // Recording may change the outcome, so the tile, its count and the Recorded event use
            // shown and said instead of the result passed in.
            shown = recorded.shown;
            said = std::move(recorded.said);
            stop = std::move(recorded.stop);
            for (const std::string& news : recorded.news) {
                told += news + "\n";
            }
        }
        // A stop means the row is not announced. Without a writer the event still goes out, with
        // the original result and message.
        if (!stop) {
            row.result = shown;
            row.message = said;
            run_.events_.Recorded(row);
        }
        TileStatus& tile = Tile();
        // The nested conditional yields a reference to one of the three counters, so exactly one
        // goes up per call.
        ++(shown == UnitResult::Done ? tile.done : shown == UnitResult::Failed ? tile.failed : tile.alreadyConfigured);
        tile.unit = unit;
        tile.state = StateOf(shown);
        // Each piece of news ends in a newline, so two of them give two lines above the final
        // message. If the line stops, the reason replaces the unit's message.
        tile.message = told + (stop ? stop->message : said);
        run_.Changed(index_);
        co_return !stop;
    }
    void Unplug(int unit) override
    {
        Tile().unit = unit;
        Tile().unplug = true;
        run_.Changed(index_);
    }
    void PortDown(const std::string& reason) override
    {
        Tile().state = TileState::WaitingForPort;
        Tile().message = reason;
        run_.Changed(index_);
    }
    void PortBack() override
    {
        Tile().state = TileState::Waiting;
        Tile().message.clear();
        run_.Changed(index_);
    }
    void Ended(const std::optional<Failure>& stop)
    {
        Tile().ended = true;
        // An ordinary stop, or a failure without text, keeps the last message on the tile; only a
        // real failure overwrites it.
        if (stop && !cli::IsStop(stop->code) && !stop->message.empty()) {
            Tile().message = stop->message;
        }
        run_.Changed(index_);
    }

private:
    TileStatus& Tile() { return run_.tiles_[index_]; }
    void Set(int unit, TileState state)
    {
        Tile().unit = unit;
        Tile().state = state;
        run_.Changed(index_);
    }

    StationRun& run_;
    std::size_t index_;
    std::function<void(std::optional<std::string>)> scan_;
    std::optional<std::string> serial_;
};

namespace {

// A coroutine, so options and plan are copied into its frame and the EncoderLine lives there until
// commissioning ends. environment and events are references and must outlive it.
Task<std::optional<Failure>> RunLine(LineEnvironment& environment, LineOptions options, Values plan,
                                     cli::UnitEvents& events)
{
    cli::EncoderLine line(options, environment);
    // Every line waits out a lost port while the others go on.
    const cli::PortLoss portLoss{true};
    std::optional<Failure> stop = co_await cli::CommissionLine(line, plan, kGoneAfter, portLoss, events);
    co_return stop;
}

}  // namespace

StationRun::StationRun(LineEnvironment& environment, std::vector<LineOptions> lines, Values plan,
                       cli::RecordSink* record, RunEvents& events, bool serials)
    : environment_(environment),
      lines_(std::move(lines)),
      plan_(std::move(plan)),
      events_(events),
      serials_(serials),
      tiles_(lines_.size())
{
    if (record != nullptr) {
        writer_ = std::make_unique<Writer>(*record, environment_);
    }
}

// Defined here, where Writer and Line are complete types, as the unique_ptr members need for
// deletion.
StationRun::~StationRun() = default;

// One call per run: lineEvents_ is only appended to, and Serial finds a line by its position
// there.
void StationRun::Start()
{
    // Set to the full count before the first spawn. Counting up in the loop would let a line that
    // ends early bring the counter to zero and report Ended while others are still to be started.
    running_ = lines_.size();
    for (std::size_t index = 0; index < lines_.size(); ++index) {
        // Held by pointer, so the reference given to the coroutine stays valid when the vector
        // grows.
        lineEvents_.push_back(std::make_unique<Line>(*this, index));
        Line& line = *lineEvents_.back();
        cli::Spawn<std::optional<Failure>>(RunLine(environment_, lines_[index], plan_, line),
                                           [this, &line](std::optional<Failure> stop) {
                                               line.Ended(stop);
                                               if (--running_ == 0) {
                                                   events_.Ended();
                                               }
                                           });
    }
}

void StationRun::Stop()
{
    // The stop goes out first, so a coroutine released from its serial wait below resumes with the
    // stop already requested. Lines may end after this returns; Ended tells when the last one has.
    environment_.StopAll(SIGINT);
    // A line waiting for a serial number waits for no exchange the stop could end.
    for (const std::unique_ptr<Line>& line : lineEvents_) {
        line->Scanned(std::nullopt);
    }
}

bool StationRun::Serial(std::size_t line, const std::string& serial)
{
    // The bounds check also covers a call before Start, when lineEvents_ is still empty.
    return line < lineEvents_.size() && lineEvents_[line]->Scanned(serial);
}

void StationRun::Changed(std::size_t line)
{
    // Passes the live entry, not a copy, so a front end that keeps the status for later has to
    // copy it.
    events_.TileChanged(line, tiles_[line]);
}

}  // namespace corvanta::station
