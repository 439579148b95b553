#pragma once
// The commissioning record: one CSV row per unit, appended to a file that
// survives many runs. UTF-8 with a byte-order mark so that spreadsheet
// programs show the Chinese item texts; fields quoted as RFC 4180 has it.
// Each row reaches the disk before the next unit starts, so a crash loses at
// most the row being written: the next run cuts what was written of it.

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/RecordSink.h"

namespace corvanta::cli {

// Why Open refused a record.
enum class RecordOpenError {
    CannotOpen,      // the path cannot be created, read or written
    NotRegularFile,  // a FIFO, device, directory or socket
    OtherColumns,    // the file's header names other columns: never mixed
};

class RecordFile final : public RecordSink {
public:
    // Opens path for appending, creating it with the byte-order mark and
    // header when it is new or empty, and checking the header of one that
    // holds rows. A torn last row from a killed run, or a torn header, is cut
    // first, and note then says what was cut (untouched when nothing was). Never
    // blocks: anything but a regular file or a new path is refused unopened.
    // serials: the record has a serial column; a file made without one is
    // refused then, and one made with it is refused without.
    static std::optional<RecordFile> Open(const std::string& path, std::string& error,
                                          RecordOpenError* why = nullptr, std::string* note = nullptr,
                                          bool serials = false);

    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    ~RecordFile() override;

    // Writes the row whole and flushes it to the disk; false with the reason
    // when it could not (why says which): the lock not had within the wait,
    // or a failed write (a full disk), after which the row may be torn and
    // the next Append first cuts what was written of it. From any thread: one
    // row is written at a time, and no caller ever blocks on another.
    bool Append(const RecordRow& row, std::string& error, const LockWait& wait = {},
                AppendError* why = nullptr) override;

    // time, port, unit, (serial,) result, message, then every parameter's key in register order.
    static std::vector<std::string> Columns(bool serials = false);
    // The row's fields as Append writes them, unquoted.
    static std::vector<std::string> Fields(const RecordRow& row, bool serials = false);

private:
    RecordFile(int fd, std::string path, bool serials) : fd_(fd), path_(std::move(path)), serials_(serials) {}

    int fd_ = -1;
    std::string path_;
    bool serials_ = false;
    bool mayBeTorn_ = false;
    // The file's lock is the whole process's: this keeps its threads' rows apart.
    std::mutex appending_;
};

}  // namespace corvanta::cli
