#include "tools/cli/RecordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

#include "device/Parameters.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
// A header longer than this is not ours; it bounds what is read of a foreign file.
constexpr std::size_t kHeaderLimit = 64 * 1024;

std::string Reason(int error) { return std::strerror(error); }

#if defined(_WIN32)
// The same calls on the C runtime's descriptors. Binary: the rows carry
// their own CRLF.
constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_BINARY;

int LockWhole(int fd, bool lock)
{
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED whole{};
    const BOOL done = lock ? LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)
                           : UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    return done ? 0 : -1;
}
int SyncToDisk(int fd) { return ::_commit(fd); }
int Truncate(int fd, off_t size) { return ::_chsize_s(fd, size) == 0 ? 0 : -1; }
ssize_t ReadAtOffset(int fd, char* buffer, std::size_t size, off_t offset)
{
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) {
        return -1;
    }
    return ::_read(fd, buffer, static_cast<unsigned>(size));
}
#else
// O_NONBLOCK for what might replace the file after the look in Open.
constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int LockWhole(int fd, bool lock) { return ::flock(fd, lock ? LOCK_EX : LOCK_UN); }
int SyncToDisk(int fd) { return ::fsync(fd); }
int Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
ssize_t ReadAtOffset(int fd, char* buffer, std::size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); }
#endif

// Another run appending to the same record waits for a row to be whole.
class Lock {
public:
    explicit Lock(int fd) : fd_(fd)
    {
        while (LockWhole(fd_, true) != 0 && errno == EINTR) {
        }
    }
    ~Lock() { LockWhole(fd_, false); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int fd_;
};

// A write may take only part of the data: if 60 of 100 bytes go out, the loop goes on with the
// other 40. On failure part of the data may already be in the file, and after a failed sync all of
// it, so false does not mean that nothing was written.
bool WriteAll(int fd, std::string_view data, int& error)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    if (SyncToDisk(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

// Fills the whole buffer or fails; a size of 0 succeeds without reading.
bool ReadAt(int fd, char* buffer, std::size_t size, off_t offset, int& error)
{
    while (size > 0) {
        const ssize_t got = ReadAtOffset(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // An end of file before the buffer is full sets no errno, so EIO stands in as the
            // reason.
            error = got < 0 ? errno : EIO;
            return false;
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

// Rows never hold a line break, so a line split inside a field would only
// come from a torn row; no field may bring one.
std::string OnOneLine(std::string text)
{
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;  // CR LF is one break, one space
        }
        line += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    }
    return line;
}

// A field with a comma, quote or line break is wrapped in quotes and its own quotes are doubled:
// 5" pipe becomes "5"" pipe".
std::string Quoted(const std::string& field)
{
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

std::string Line(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : ",") + Quoted(field);
    }
    return line + std::string(kLineEnd);
}

// One line of CSV without line breaks inside it, as RFC 4180 quotes it.
std::vector<std::string> ParseLine(std::string_view line)
{
    // Starting with one field makes the count one more than the separating commas: a,,b gives
    // three fields, the middle one empty.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The doubled quote is tested before the closing one; otherwise "a""b" would lose the
            // quote inside it and read as ab.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string TimeText(const QDateTime& time)
{
    if (!time.isValid()) {
        return {};
    }
    const QDate date = time.date();
    const QTime clock = time.time();
    // Minutes east of UTC. The sign is printed apart from the numbers, since -30 minutes divided
    // by 60 is 0 and would lose it: -210 gives -03:30.
    const int offset = time.offsetFromUtc() / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", date.year(), date.month(),
                  date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec(), offset < 0 ? '-' : '+',
                  std::abs(offset) / 60, std::abs(offset) % 60);
    return text;
}

std::string Header(bool serials) { return std::string(kByteOrderMark) + Line(RecordFile::Columns(serials)); }

// Just past the last line break before end, or 0 without one. Fields never
// hold a line break, so each one ends a row.
bool EndOfLastLine(int fd, off_t end, off_t& lineEnd, int& error)
{
    char chunk[4096];
    while (end > 0) {
        const off_t begin = std::max<off_t>(0, end - static_cast<off_t>(sizeof chunk));
        const std::size_t size = static_cast<std::size_t>(end - begin);
        if (!ReadAt(fd, chunk, size, begin, error)) {
            return false;
        }
        for (std::size_t i = size; i-- > 0;) {
            if (chunk[i] == '\n') {
                lineEnd = begin + static_cast<off_t>(i) + 1;
                return true;
            }
        }
        end = begin;
    }
    lineEnd = 0;
    return true;
}

// Cuts what a killed run or a failed write left after the last whole row: a
// row without its line end was never recorded, and ended where it broke it
// would read as a unit with empty values. Called under the record's lock, so
// no other run is writing a row meanwhile. A file without one line break
// holds no header to keep and is left alone. cut: how many bytes went.
bool CutTornRow(int fd, int& error, off_t* cut = nullptr)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = errno;
        return false;
    }
    off_t end = 0;
    if (!EndOfLastLine(fd, status.st_size, end, error)) {
        return false;
    }
    if (end == 0 || end == status.st_size) {
        return true;
    }
    if (Truncate(fd, end) != 0 || SyncToDisk(fd) != 0) {
        error = errno;
        return false;
    }
    if (cut != nullptr) {
        *cut = status.st_size - end;
    }
    return true;
}

// A new file's name reaches the disk with it.
void SyncDirectoryOf([[maybe_unused]] const std::string& path)
{
#if !defined(_WIN32)  // NTFS journals the name itself; a directory takes no flush there
    const std::size_t slash = path.rfind('/');
    // The directory is "." for a.csv, "/" for /a.csv and logs for logs/a.csv.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be opened or synced does not fail the record.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

}  // namespace

std::vector<std::string> RecordFile::Columns(bool serials)
{
    std::vector<std::string> columns{"time", "port", "unit", "result", "message"};
    if (serials) {
        columns.insert(columns.begin() + 3, "serial");
    }
    for (const Parameter& parameter : Parameters()) {
        columns.emplace_back(parameter.key);
    }
    return columns;
}

std::vector<std::string> RecordFile::Fields(const RecordRow& row, bool serials)
{
    std::vector<std::string> fields{TimeText(row.time), row.port, std::to_string(row.unit), UnitResultName(row.result),
                                    row.message};
    if (serials) {
        fields.insert(fields.begin() + 3, row.serial.value_or(std::string()));
    }
    for (const Parameter& parameter : Parameters()) {
        const auto value = row.values.find(parameter.firstRegister);
        fields.push_back(value == row.values.end() ? std::string() : ValueText(parameter, value->second));
    }
    for (std::string& field : fields) {
        field = OnOneLine(std::move(field));
    }
    return fields;
}

std::optional<RecordFile> RecordFile::Open(const std::string& path, std::string& error, RecordOpenError* why,
                                           std::string* note, bool serials)
{
    const auto refuse = [&](RecordOpenError kind, std::string message) {
        if (why) {
            *why = kind;
        }
        error = "the record " + path + " " + message;
        return std::nullopt;
    };
    const auto notRegular = [&] {
        return refuse(RecordOpenError::NotRegularFile, "is not a regular file");
    };
    // Opening a FIFO would wait for a writer, and a device may act on being
    // opened: neither is opened at all.
    struct stat status {};
    const bool existed = ::stat(path.c_str(), &status) == 0;
    if (!existed && errno != ENOENT) {
        return refuse(RecordOpenError::CannotOpen, "cannot be opened: " + Reason(errno));
    }
    if (existed && !S_ISREG(status.st_mode)) {
        return notRegular();
    }
    const int fd = ::open(path.c_str(), kOpenFlags, 0666);
    if (fd < 0) {
        return errno == EISDIR ? notRegular()
                               : refuse(RecordOpenError::CannotOpen, "cannot be opened: " + Reason(errno));
    }
    RecordFile record(fd, path, serials);
    if (::fstat(fd, &status) != 0) {
        return refuse(RecordOpenError::CannotOpen, "cannot be read: " + Reason(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        return notRegular();
    }
    const Lock lock(fd);
    if (::fstat(fd, &status) != 0) {
        return refuse(RecordOpenError::CannotOpen, "cannot be read: " + Reason(errno));
    }
    const std::string header = Header(serials);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    std::string start(std::min(size, kHeaderLimit), '\0');
    int failure = 0;
    if (!ReadAt(fd, start.data(), start.size(), 0, failure)) {
        return refuse(RecordOpenError::CannotOpen, "cannot be read: " + Reason(failure));
    }
    const std::size_t lineEnd = start.find('\n');
    const auto tell = [&](std::string text) {
        if (note != nullptr) {
            *note = "the record " + path + " " + text;
        }
    };
    // Empty, or the header torn by a killed first run: written afresh.
    if (lineEnd == std::string::npos && size < header.size() && header.starts_with(start)) {
        if (Truncate(fd, 0) != 0 || !WriteAll(fd, header, failure)) {
            return refuse(RecordOpenError::CannotOpen, "cannot be written: " + Reason(failure ? failure : errno));
        }
        if (!existed) {
            SyncDirectoryOf(path);
        }
        if (size > 0) {
            tell("held a torn header (" + std::to_string(size) + " bytes): written afresh");
        }
        return record;
    }
    std::string_view first(start.data(), lineEnd == std::string::npos ? start.size() : lineEnd);
    if (first.starts_with(kByteOrderMark)) {
        first.remove_prefix(kByteOrderMark.size());
    }
    if (first.ends_with('\r')) {
        first.remove_suffix(1);
    }
    const std::vector<std::string> columns = Columns(serials);
    const std::vector<std::string> found = lineEnd == std::string::npos ? std::vector<std::string>{} : ParseLine(first);
    if (found != columns) {
        std::string expected;
        for (const std::string& column : columns) {
            expected += (expected.empty() ? "" : ",") + column;
        }
        return refuse(RecordOpenError::OtherColumns,
                      "holds other columns than a record of this version (" + expected +
                          "); its rows are not mixed with others: name another file");
    }
    off_t cut = 0;
    if (!CutTornRow(fd, failure, &cut)) {
        return refuse(RecordOpenError::CannotOpen, "cannot be written: " + Reason(failure));
    }
    if (cut > 0) {
        tell("ended in a torn row: its " + std::to_string(cut) + " bytes are cut, back to the last whole row");
    }
    return record;
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      serials_(other.serials_),
      mayBeTorn_(other.mayBeTorn_)
{
}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept
{
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    std::swap(serials_, other.serials_);
    std::swap(mayBeTorn_, other.mayBeTorn_);
    return *this;
}

RecordFile::~RecordFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

// How often a lock another program holds is tried again.
constexpr std::chrono::milliseconds kLockRetry{10};

// The lock on the whole file, unless another program holds it now. Where
// the file system has no locks the row is written without one.
bool TryLockWhole(int fd)
{
#if defined(_WIN32)
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED whole{};
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) ||
           GetLastError() != ERROR_LOCK_VIOLATION;
#else
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 || errno != EWOULDBLOCK;
#endif
}

std::string SpanText(std::chrono::milliseconds span)
{
    return span.count() % 1000 == 0 ? std::to_string(span.count() / 1000) + " s" : std::to_string(span.count()) + " ms";
}

}  // namespace

bool RecordFile::Append(const RecordRow& row, std::string& error, const LockWait& wait, AppendError* why)
{
    const auto notLocked = [&](const std::string& how) {
        if (why) {
            *why = AppendError::NotLocked;
        }
        error = "the record " + path_ + " " + how;
        return false;
    };
    // Tried again until the wait is over, never waited for blocking: a
    // caller that is stopped must hear of it.
    const auto deadline = std::chrono::steady_clock::now() + wait.patience;
    std::unique_lock appending(appending_, std::defer_lock);
    for (;;) {
        if (appending.try_lock()) {
            if (TryLockWhole(fd_)) {
                break;
            }
            appending.unlock();
        }
        if (wait.stopped && wait.stopped()) {
            return notLocked("was locked by another program until the stop");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return notLocked("stayed locked by another program for " + SpanText(wait.patience));
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    struct Unlock {
        int fd;
        ~Unlock() { LockWhole(fd, false); }
    } const unlock{fd_};
    if (why) {
        *why = AppendError::NotWritten;  // whatever fails from here on
    }
    int failure = 0;
    // What a row that failed half-way left is cut before this one starts.
    if (mayBeTorn_ && !CutTornRow(fd_, failure)) {
        error = "the record " + path_ + " cannot be written: " + Reason(failure);
        return false;
    }
    mayBeTorn_ = false;
    if (!WriteAll(fd_, Line(Fields(row, serials_)), failure)) {
        mayBeTorn_ = true;
        error = "the record " + path_ + " cannot be written: " + Reason(failure);
        return false;
    }
    return true;
}

}  // namespace corvanta::cli
