#pragma once
// A station's run without a window: every line commissions the units that
// appear on it, as `save FILE --each` does, each line's events turned into
// its tile's status and the record's rows. The window is one front end of
// it; tests drive it on virtual time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/Commission.h"
#include "tools/cli/EncoderLine.h"
#include "tools/cli/RecordSink.h"

namespace corvanta::station {

using cli::LineEnvironment;
using cli::LineOptions;
using cli::Values;

enum class TileState : std::uint8_t { Waiting, WaitingForPort, Writing, Verifying, Done, Failed, AlreadyConfigured };
// "waiting", "waiting for its port", ... "already configured": the tile's
// state word in English, and its accessible description's.
const char* StateWord(TileState state);

// What one line's tile shows.
struct TileStatus {
    TileState state = TileState::Waiting;
    int unit = 0;  // the unit in hand, 0 before the first
    int done = 0;
    int failed = 0;
    int alreadyConfigured = 0;
    std::string message;  // the last message: why a unit failed, the port's trouble, a note
    bool unplug = false;  // the unit in hand is finished and waited for to be gone
    bool serialWanted = false;  // the unit in hand waits for its serial number to be scanned
    bool ended = false;   // the line has stopped
};

// What the run tells its front end; on the lines' thread.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    virtual void TileChanged(std::size_t line, const TileStatus& status) = 0;
    // A row as it went on record (result and message as shown).
    virtual void Recorded(const cli::RecordRow& row) = 0;
    // Every line has ended.
    virtual void Ended() = 0;
};

class StationRun {
public:
    // record may be null: no rows are kept. The environment outlives the run.
    // serials: each unit waits for its serial number (Serial) before it is written.
    StationRun(LineEnvironment& environment, std::vector<LineOptions> lines, Values plan, cli::RecordSink* record,
               RunEvents& events, bool serials = false);
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    void Start();
    // What Ctrl+C does to the command line's station: every line ends the
    // normal way, a unit in hand finished or left unverified, ports released.
    void Stop();
    // The serial number scanned for the unit the line waits with; false
    // when the line waits for none.
    bool Serial(std::size_t line, const std::string& serial);
    bool Running() const { return running_ > 0; }
    const std::vector<TileStatus>& tiles() const { return tiles_; }

private:
    class Line;
    friend class Line;
    void Changed(std::size_t line);

    LineEnvironment& environment_;
    std::vector<LineOptions> lines_;
    Values plan_;
    RunEvents& events_;
    bool serials_;
    struct Writer;
    std::unique_ptr<Writer> writer_;
    std::vector<TileStatus> tiles_;
    std::vector<std::unique_ptr<Line>> lineEvents_;
    std::size_t running_ = 0;
};

}  // namespace corvanta::station
