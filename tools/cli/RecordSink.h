#pragma once
// Where a station's rows go: a CSV file on the station's disk, a database, or
// both. Each takes a row per unit and says why when it could not.

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/cli/Commission.h"
#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

struct RecordRow {
    QDateTime time;  // written as given, with its UTC offset: pass QDateTime::currentDateTime()
    std::string port;
    int unit = 0;  // its number on that port
    UnitResult result = UnitResult::Done;
    std::string message;  // line breaks become spaces
    Values values;        // as read back; a parameter not among them is left empty
    std::optional<std::string> serial;  // scanned for the unit, in a run with serial numbers on
};

// How long Append waits for the record's lock, which another run appending
// to the same file may hold, and what ends that wait early.
struct LockWait {
    std::chrono::milliseconds patience{2000};
    // Asked between tries; true gives up at once.
    std::function<bool()> stopped;
};

// Why Append failed.
enum class AppendError : std::uint8_t {
    NotLocked,   // the lock was not had within the wait: nothing was written
    NotWritten,  // the write failed (a full disk): the row may be torn
};

class RecordSink {
public:
    virtual ~RecordSink() = default;

    // On the thread that will append, before the first row: what can be made
    // ready ahead is, so the first unit waits no longer than the others.
    virtual void Begin() {}
    // Keeps the row for good before it returns, or says why not; from one
    // worker thread, never from a line's exchanges.
    virtual bool Append(const RecordRow& row, std::string& error, const LockWait& wait, AppendError* why) = 0;
    // Something the operator must see now, once: after opening (the database
    // not reached), or after an Append (the database refused what it had
    // taken so far), on the thread that appends.
    virtual std::optional<std::string> News() { return std::nullopt; }
    // While rows wait to be sent because the server is out of reach: how
    // many, for the line's status after each unit.
    virtual std::optional<std::string> Backlog() { return std::nullopt; }
    // After the last row: what is left to say, and the exit code it makes.
    virtual std::optional<Failure> Finish() { return std::nullopt; }
};

// postgresql://… or postgres://…: a database, not a file.
inline bool IsDatabaseUri(std::string_view text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

struct DatabaseRecordOptions {
    std::string uri;
    std::optional<std::string> spool;    // the default: a file in the user's data folder
    std::optional<std::string> station;  // the default: the host name
    // How soon a server not reached, or lost, is tried again.
    std::chrono::milliseconds retry{2000};
    // Whether Finish tries the server once more; upload's one try is at the start.
    bool lastTry = true;
};

// The database record, from its module (loaded on the first call), or why
// not (failure set): a build without it, or a module missing, says so.
std::unique_ptr<RecordSink> OpenDatabaseRecordIfBuilt(const DatabaseRecordOptions& options,
                                                     std::optional<Failure>& failure);

}  // namespace corvanta::cli
