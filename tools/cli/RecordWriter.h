#pragma once
// The record's rows written beside the lines: a row's fsync and the file's
// lock may take their time, and no line waits for another meanwhile.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/RecordFile.h"
#include "tools/cli/Task.h"

namespace corvanta::cli {

// How long a unit's row waits for another program to let go of the record.
inline constexpr std::chrono::milliseconds kRecordLockWait{2000};

// What writing a row ended with: nothing, or why not.
struct Appended {
    std::string error;
    AppendError why{};
};

// Writes the record's rows on a thread of its own; each row's end comes back
// to the lines' thread.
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

    Step<Appended> Append(RecordRow row)
    {
        LineEnvironment& environment = environment_;
        return Step<Appended>(
            [&environment](std::function<void()> fn) { environment.Post(std::move(fn)); },
            [this, row = std::move(row)](std::function<void(Appended)> done) {
                QMetaObject::invokeMethod(&worker_, [this, row, done = std::move(done)] {
                    Appended appended;
                    // A stop ends the wait for another program's lock.
                    const LockWait wait{kRecordLockWait, [this] { return environment_.Stopping(); }};
                    record_.Append(row, appended.error, wait, &appended.why);
                    // Back to the lines' thread.
                    environment_.Post([done, appended] { done(appended); });
                });
            });
    }

private:
    RecordFile& record_;
    LineEnvironment& environment_;
    QThread thread_;
    QObject worker_;
};

// A unit's row on record, and what the line makes of it.
struct Recorded {
    UnitResult shown;   // failed when the row could not be had on record
    std::string said;   // the message, with why the row is not on record
    std::optional<Failure> stop;  // the record cannot be written: the line stops
};
// Writes row; a unit whose row was not had on record must not look
// commissioned, and a record that cannot be written ends the line.
Task<Recorded> RecordUnit(RecordWriter& writer, RecordRow row);

}  // namespace corvanta::cli
