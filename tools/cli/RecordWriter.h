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
#include <vector>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/RecordSink.h"
#include "tools/cli/Task.h"

namespace corvanta::cli {

// How long a unit's row waits for another program to let go of the record.
inline constexpr std::chrono::milliseconds kRecordLockWait{2000};

// What writing a row ended with: nothing, or why not.
struct Appended {
    std::string error;
    AppendError why{};
    std::vector<std::string> news;  // what the records have to say now
};

// Writes the records' rows on a thread of their own; each row's end comes
// back to the lines' thread.
class RecordWriter {
public:
    RecordWriter(std::vector<RecordSink*> records, LineEnvironment& environment)
        : records_(std::move(records)), environment_(environment)
    {
        thread_.start();
        worker_.moveToThread(&thread_);
        QMetaObject::invokeMethod(&worker_, [this] {
            for (RecordSink* record : records_) {
                record->Begin();
            }
        });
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
                    for (RecordSink* record : records_) {
                        std::string error;
                        AppendError why{};
                        // A failed write outweighs a lock not had.
                        if (!record->Append(row, error, wait, &why) &&
                            (appended.error.empty() || why == AppendError::NotWritten)) {
                            appended.error = error;
                            appended.why = why;
                        }
                        if (std::optional<std::string> news = record->News()) {
                            appended.news.push_back(std::move(*news));
                        }
                        if (std::optional<std::string> backlog = record->Backlog()) {
                            appended.news.push_back(std::move(*backlog));
                        }
                    }
                    // Back to the lines' thread.
                    environment_.Post([done, appended] { done(appended); });
                });
            });
    }

private:
    std::vector<RecordSink*> records_;
    LineEnvironment& environment_;
    QThread thread_;
    QObject worker_;
};

// A unit's row on record, and what the line makes of it.
struct Recorded {
    UnitResult shown;   // failed when the row could not be had on record
    std::string said;   // the message, with why the row is not on record
    std::optional<Failure> stop;  // the record cannot be written: the line stops
    std::vector<std::string> news;  // what the records have to say now
};
// Writes row; a unit whose row was not had on record must not look
// commissioned, and a record that cannot be written ends the line.
Task<Recorded> RecordUnit(RecordWriter& writer, RecordRow row);

}  // namespace corvanta::cli
