// The commissioning record as a spreadsheet or a script reads it: Python's
// csv module parses what RecordFile wrote, across runs, after a killed run
// (whose torn row is cut), and never mixed with a file of other columns.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/Parameters.h"
#include "tools/cli/RecordFile.h"

namespace corvanta::cli {
namespace {

using Result = UnitResult;

// The UTF-8 byte order mark, which the record starts with once, however many runs add to it.
const std::string kBom = "\xEF\xBB\xBF";

// Five fixed columns and then one for each parameter, in the order of the device's table. The
// serial column is not among them; the serial test inserts it itself.
std::vector<std::string> ExpectedColumns()
{
    std::vector<std::string> columns{"time", "port", "unit", "result", "message"};
    for (const Parameter& parameter : Parameters()) {
        columns.emplace_back(parameter.key);
    }
    return columns;
}

// Time and port are fixed, so two rows made from the same arguments are the same byte for byte.
// The comparisons with Written depend on that.
RecordRow Row(int unit, Result result, std::string message, Values values,
              std::optional<std::string> serial = std::nullopt)
{
    return {QDateTime(QDate(2026, 12, 19), QTime(21, 10, 5, 123), QTimeZone(8 * 3600)), "/dev/ttyUSB0", unit, result,
            std::move(message), std::move(values), std::move(serial)};
}

// Address 7, 115200 baud, no parity (无校验), 100000 as the cycle value.
const Values kReadBack{{0, 7}, {1, 5}, {2, 0}, {11, 100000}};

// Read as binary, so the CR LF line ends and the byte order mark can be checked. A missing file
// reads as empty.
std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Creates the file if there is none, even for no bytes. The temporary stream closes at the end of
// the statement, so the bytes are in the file on return.
void AppendBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Stands for one whole run: opens the record, adds a row and closes it on return. Calling it twice
// on a path is how a test gets a second run on the same file.
void Record(const std::string& path, const RecordRow& row, bool serials = false)
{
    std::string error;
    std::optional<RecordFile> record = RecordFile::Open(path, error, nullptr, nullptr, serials);
    ASSERT_TRUE(record) << error;
    ASSERT_TRUE(record->Append(row, error)) << error;
}

// Python's csv module on the file, as a spreadsheet-minded script opens it.
QJsonValue Python(const std::string& path, const char* parse)
{
    // newline='' leaves line breaks to the csv module, and utf-8-sig drops the byte order mark,
    // which would otherwise become part of the first column's name. The parse text replaces %1
    // inside the with block, so it has to fit on one line.
    const QString script = QString(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    %1\n").arg(parse);
    QProcess python;
    python.start("python3", {"-c", script, QString::fromStdString(path)});
    EXPECT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The scripts wrap their result in an object under "out", whatever its own type. Output that
    // is not JSON gives an undefined value, which the callers see as empty.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object().value("out");
}

// Rows come back as objects by column name, with the column names in file order beside them, since
// a JSON object does not keep that order.
QJsonValue DictRows(const std::string& path)
{
    return Python(path, "r = csv.DictReader(f); rows = list(r); "
                        "print(json.dumps({'out': {'fields': r.fieldnames, 'rows': rows}}, ensure_ascii=False))");
}

// The header is the first record here, unlike in DictRows. Fields stay in their order, so a whole
// file can be compared with lists.
std::vector<std::vector<std::string>> Records(const std::string& path)
{
    std::vector<std::vector<std::string>> records;
    for (const QJsonValue& record : Python(path, "print(json.dumps({'out': list(csv.reader(f))}))").toArray()) {
        records.emplace_back();
        for (const QJsonValue& field : record.toArray()) {
            records.back().push_back(field.toString().toStdString());
        }
    }
    return records;
}

std::vector<std::string> Strings(const QJsonValue& array)
{
    std::vector<std::string> strings;
    for (const QJsonValue& value : array.toArray()) {
        strings.push_back(value.toString().toStdString());
    }
    return strings;
}

// Moves on by one character after each find, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Whether a flock on path is waited for, as /proc/locks lists a blocked
// request ("-> FLOCK") by the file's inode; given 5 s to show.
bool WaitsForAFlock(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0) {
        return false;
    }
    // A line of /proc/locks names the file as major:minor:inode and then a space. With the colon
    // and the space around it, inode 123 does not match 5123 or 1234.
    const std::string inode = ":" + std::to_string(file.st_ino) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The file is read anew on each turn, as it shows the locks of that moment.
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

TEST(RecordFile, TwoRunsShareOneHeaderAndBom)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("batch.csv").toStdString();
    Record(path, Row(1, Result::Done, "", kReadBack));
    // A message with a comma, a line break and quotes, which a careless writer would spread over
    // several fields or rows.
    Record(path, Row(2, Result::Failed, "no answer,\r\n\"timeout\"", {}));

    const std::string bytes = Contents(path);
    EXPECT_TRUE(bytes.starts_with(kBom));
    EXPECT_EQ(Count(bytes, kBom), 1u);
    EXPECT_EQ(Count(bytes, "time,port,unit"), 1u);

    const QJsonValue parsed = DictRows(path);
    // An exact match in names and order, so a parameter added to the table must show up in the
    // record as well.
    EXPECT_EQ(Strings(parsed["fields"]), ExpectedColumns());
    const QJsonArray rows = parsed["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject done = rows[0].toObject();
    EXPECT_EQ(done["time"].toString(), "2026-12-19T21:10:05.123+08:00");
    EXPECT_EQ(done["port"].toString(), "/dev/ttyUSB0");
    EXPECT_EQ(done["unit"].toString(), "1");
    EXPECT_EQ(done["result"].toString(), "done");
    EXPECT_EQ(done["address"].toString(), "7");
    // Register 1 holds code 5; the record shows its meaning with the code after it.
    EXPECT_EQ(done["baud_rate"].toString(), "115200 (5)");
    EXPECT_EQ(done["parity"].toString(), QString::fromUtf8("无校验 (0)"));
    EXPECT_EQ(done["cycle_value"].toString(), "100000");
    // The position is not among the values read back, and a missing value is an empty field and
    // not 0.
    EXPECT_EQ(done["position"].toString(), "");
    const QJsonObject failed = rows[1].toObject();
    EXPECT_EQ(failed["unit"].toString(), "2");
    EXPECT_EQ(failed["result"].toString(), "failed");
    // The CR LF in the message has become a single space, which keeps each row on one line of the
    // file.
    EXPECT_EQ(failed["message"].toString(), "no answer, \"timeout\"");
    EXPECT_EQ(failed["baud_rate"].toString(), "");
}

TEST(RecordFile, ResultsAndTimesAsWritten)
{
    RecordRow row = Row(4, Result::AlreadyConfigured, "", {});
    // Field 3 is the result as long as the row has no serial.
    EXPECT_EQ(RecordFile::Fields(row)[3], "already configured");
    const struct {
        int offsetSeconds;
        const char* text;
    } cases[] = {
        {8 * 3600, "2026-12-19T21:10:05.123+08:00"},
        {-(3 * 3600 + 30 * 60), "2026-12-19T21:10:05.123-03:30"},
        {0, "2026-12-19T21:10:05.123+00:00"},
    };
    for (const auto& c : cases) {
        // The clock time stays the same and the offset alone changes, so just the end of the text
        // may differ. -(3 * 3600 + 30 * 60) is -12600 s, written -03:30, and an offset of 0 is
        // written +00:00 and not Z.
        row.time = QDateTime(QDate(2026, 12, 19), QTime(21, 10, 5, 123), QTimeZone(c.offsetSeconds));
        EXPECT_EQ(RecordFile::Fields(row)[0], c.text);
    }
}

// What a run writes for these rows, header first, byte for byte.
std::string Written(const std::vector<RecordRow>& rows)
{
    // A scratch file of its own, so the result does not depend on the file under test. With no
    // rows it is the byte order mark and header alone, since opening an empty record writes them.
    QTemporaryDir dir;
    const std::string path = dir.filePath("scratch.csv").toStdString();
    std::string error;
    std::optional<RecordFile> record = RecordFile::Open(path, error);
    EXPECT_TRUE(record) << error;
    for (const RecordRow& row : rows) {
        // The check on record keeps a failed open from being dereferenced.
        EXPECT_TRUE(record && record->Append(row, error)) << error;
    }
    // Read while the record is still open, so Append must have passed the row on to the file by
    // the time it returns.
    return Contents(path);
}

// A crash loses at most the row being written: what was written of it goes,
// the whole rows and the header stay, and the next row starts clean.
TEST(RecordFile, ATornTailIsCutBackToTheLastWholeRow)
{
    const RecordRow first = Row(1, Result::Done, "", kReadBack);
    // Its message is quoted, and came with a line break.
    const RecordRow torn = Row(2, Result::Failed, "no answer,\r\n\"timeout\"", kReadBack);
    const RecordRow next = Row(3, Result::Done, "", kReadBack);
    const std::string header = Written({});
    const std::string whole = Written({first});
    // Taking off the length of the file with one row leaves the second row's bytes alone.
    const std::string tornRow = Written({first, torn}).substr(whole.size());
    const std::size_t quote = tornRow.find("\"no answer,");
    ASSERT_NE(quote, std::string::npos) << tornRow;
    // Five characters from the opening quote end at "no a, inside the quotes, where a reader that
    // merely looks for line ends could be misled.
    const std::size_t inQuotes = quote + 5;
    // Each case starts from whole rows, a header or nothing and adds what a killed run might have
    // left. A torn header leaves nothing worth keeping, so there the file is expected to become a
    // fresh header.
    const struct {
        const char* name;
        std::string start;  // whole rows, or nothing
        std::string torn;   // what a killed run left after them
        std::string kept;   // what stands once the record is open
    } cases[] = {
        {"MidField", whole, tornRow.substr(0, 12), whole},
        {"MidQuotedField", whole, tornRow.substr(0, inQuotes), whole},
        {"AllButTheLineFeed", whole, tornRow.substr(0, tornRow.size() - 1), whole},
        // A write lost in a crash, its size kept: zeros where its bytes were.
        {"ZerosOfALostWrite", whole, std::string(40, '\0'), whole},
        {"FirstRowTorn", header, tornRow.substr(0, 30), header},
        {"TornHeader", "", kBom + "time,po", header},
        {"WholeRows", whole, "", whole},
        {"HeaderOnly", header, "", header},
        {"Empty", "", "", header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const std::string path = dir.filePath("batch.csv").toStdString();
        AppendBytes(path, c.start + c.torn);
        std::string error;
        std::string note;
        std::optional<RecordFile> record = RecordFile::Open(path, error, nullptr, &note);
        ASSERT_TRUE(record) << error;
        // Checked before a row is added: opening the record is what makes the cut.
        EXPECT_EQ(Contents(path), c.kept);
        // The note tells the user what was lost, so it has to be empty when nothing was cut.
        // Otherwise it names the file and the number of bytes: for the torn header 3 of the mark
        // and 7 of "time,po", 10 bytes.
        if (c.torn.empty()) {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find(path), std::string::npos) << note;
            EXPECT_NE(note.find(std::to_string(c.torn.size()) + " bytes"), std::string::npos) << note;
        }
        ASSERT_TRUE(record->Append(next, error)) << error;
        record.reset();
        // The new row must follow the kept part directly, with no stray line break or leftover
        // byte between them.
        EXPECT_EQ(Contents(path), c.kept + Written({next}).substr(header.size()));
        EXPECT_EQ(Records(path).front(), ExpectedColumns());
    }
}

// A row that could not be written whole (a full disk; here the file size
// limit) is cut by the next row of the same run, not ended where it broke.
TEST(RecordFile, ARowTornByAFailedWriteIsCutByTheNext)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("batch.csv").toStdString();
    const RecordRow first = Row(1, Result::Done, "", kReadBack);
    const RecordRow next = Row(3, Result::Done, "", kReadBack);
    std::string error;
    std::optional<RecordFile> record = RecordFile::Open(path, error);
    ASSERT_TRUE(record) << error;
    ASSERT_TRUE(record->Append(first, error)) << error;
    const std::string whole = Contents(path);

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Room for 20 bytes more, less than a row, so the next write breaks off in the middle. The
    // hard limit is kept, which lets the soft one be raised again afterwards.
    const rlimit tight{static_cast<rlim_t>(whole.size() + 20), limit.rlim_max};
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
    // reports an error instead.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool written = record->Append(Row(2, Result::Done, "", kReadBack), error);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Limit and signal are both put back before the assertions. One that fails returns at once and
    // would leave the limit on the rest of the test program.
    std::signal(SIGXFSZ, previous);
    ASSERT_FALSE(written);
    // Makes sure that a torn row of 20 bytes is really there, or the next step would prove
    // nothing.
    ASSERT_EQ(Contents(path).size(), whole.size() + 20);

    // The same record object goes on, so the cut has to happen in Append and not in a new Open.
    ASSERT_TRUE(record->Append(next, error)) << error;
    EXPECT_EQ(Contents(path), Written({first, next}));
}

// The cut is made under the record's lock: a row another run is writing
// meanwhile is whole by then, and stays.
TEST(RecordFile, TheCutWaitsForARowBeingWritten)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("batch.csv").toStdString();
    Record(path, Row(1, Result::Done, "", kReadBack));
    const std::string whole = Contents(path);
    const std::string row = Written({Row(2, Result::Done, "", kReadBack)}).substr(Written({}).size());

    // Plays the other run. A flock belongs to the open file and not to the process, so this
    // descriptor shuts out the one that Open makes, even from the same program.
    const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    // The first 20 bytes of the row, which to anyone looking now is a torn tail.
    ASSERT_EQ(::write(other, row.data(), 20), 20);
    // In a thread of its own, because Open is expected to block until the lock is released below.
    auto opened = std::async(std::launch::async, [&] {
        std::string error;
        std::string note;
        const bool open = RecordFile::Open(path, error, nullptr, &note).has_value();
        return std::pair{open, note};
    });
    // Kept and checked at the end. Leaving the test here would still hold the lock, and the
    // future's destructor would wait for the thread without end; the write below uses EXPECT for
    // the same reason.
    const bool waited = WaitsForAFlock(path);
    const auto rest = static_cast<ssize_t>(row.size() - 20);
    EXPECT_EQ(::write(other, row.data() + 20, static_cast<std::size_t>(rest)), rest);
    ::flock(other, LOCK_UN);
    ::close(other);
    const auto [open, note] = opened.get();
    EXPECT_TRUE(waited) << "the opening never waited for the lock";
    EXPECT_TRUE(open);
    // An empty note means that nothing was cut: by the time Open had the lock, the row was whole.
    EXPECT_EQ(note, "");
    EXPECT_EQ(Contents(path), whole + row);
}

TEST(RecordFile, EmptyOrTornHeaderIsWrittenAfresh)
{
    // In both cases no whole header stands in the file, and one run must leave exactly one mark,
    // one header and its row.
    for (const std::string& start : {std::string(), kBom + "time,po"}) {
        QTemporaryDir dir;
        const std::string path = dir.filePath("batch.csv").toStdString();
        AppendBytes(path, start);
        Record(path, Row(1, Result::Done, "", kReadBack));
        EXPECT_EQ(Count(Contents(path), kBom), 1u);
        EXPECT_EQ(Records(path), (std::vector<std::vector<std::string>>{
                                     ExpectedColumns(), RecordFile::Fields(Row(1, Result::Done, "", kReadBack))}));
    }
}

TEST(RecordFile, OtherColumnsAreRefusedAndLeftAlone)
{
    std::vector<std::string> swapped = ExpectedColumns();
    // The first two parameters change places. The names are all still there, so a check that
    // ignored their order would let values go under the wrong heading.
    std::swap(swapped[5], swapped[6]);
    std::string swappedHeader = kBom;
    for (const std::string& column : swapped) {
        swappedHeader += column + (column == swapped.back() ? "\r\n" : ",");
    }
    // A record with fewer parameters, a foreign file without the mark, and the right columns in
    // the wrong order.
    const std::string contents[] = {
        kBom + "time,port,unit,result,message,address\r\n2026-12-19T13:10:05.123+01:00,COM1,1,done,,7\r\n",
        "name,serial\nA,1\n",
        swappedHeader,
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        QTemporaryDir dir;
        const std::string path = dir.filePath("other.csv").toStdString();
        AppendBytes(path, content);
        std::string error;
        // Starts with a value that is not the expected one, so OtherColumns can come from Open
        // alone.
        RecordOpenError why = RecordOpenError::CannotOpen;
        EXPECT_FALSE(RecordFile::Open(path, error, &why));
        EXPECT_EQ(why, RecordOpenError::OtherColumns);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // Refusing must not cut, extend or rewrite the file, even where its last line looks odd to
        // a record.
        EXPECT_EQ(Contents(path), content);
    }
}

TEST(RecordFile, SerialColumnOnlyInARecordMadeWithSerials)
{
    QTemporaryDir dir;
    const std::string with = dir.filePath("with.csv").toStdString();
    const std::string without = dir.filePath("without.csv").toStdString();
    Record(with, Row(1, Result::Done, "", kReadBack, "SN-0042"), true);
    // The serial is known before the unit answers, so a failed row without values carries it too.
    Record(with, Row(2, Result::Failed, "no answer", {}, "SN-0043"), true);
    Record(without, Row(1, Result::Done, "", kReadBack), false);

    std::vector<std::string> columns = ExpectedColumns();
    // Index 3 places it after unit and before result, so result and the columns behind it move one
    // to the right.
    columns.insert(columns.begin() + 3, "serial");
    const QJsonValue parsed = DictRows(with);
    EXPECT_EQ(Strings(parsed["fields"]), columns);
    const QJsonArray rows = parsed["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject()["serial"].toString(), "SN-0042");
    EXPECT_EQ(rows[0].toObject()["address"].toString(), "7");
    EXPECT_EQ(rows[1].toObject()["serial"].toString(), "SN-0043");
    EXPECT_EQ(Strings(DictRows(without)["fields"]), ExpectedColumns());
}

// Tries both directions: a record made without serials opened with them, and the other way round.
// Mixing would shift the columns from the fourth on.
TEST(RecordFile, RecordsWithAndWithoutSerialsAreNeverMixed)
{
    for (const bool madeWith : {false, true}) {
        SCOPED_TRACE(madeWith ? "made with serials" : "made without");
        QTemporaryDir dir;
        const std::string path = dir.filePath("batch.csv").toStdString();
        Record(path, Row(1, Result::Done, "", kReadBack, madeWith ? std::optional<std::string>("SN-1") : std::nullopt),
               madeWith);
        const std::string before = Contents(path);
        std::string error;
        RecordOpenError why = RecordOpenError::CannotOpen;
        EXPECT_FALSE(RecordFile::Open(path, error, &why, nullptr, !madeWith));
        EXPECT_EQ(why, RecordOpenError::OtherColumns);
        EXPECT_EQ(Contents(path), before);
        // Opened once more in the way it was made, to show that the refusal came from the
        // differing mode and not from the file.
        EXPECT_TRUE(RecordFile::Open(path, error, nullptr, nullptr, madeWith)) << error;
    }
}

TEST(RecordFile, NonRegularFilesAreRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The first three exist but are no regular files; the last lies in a folder that does not
    // exist and gives the other error.
    const struct {
        std::string path;
        RecordOpenError why;
    } cases[] = {
        {fifo, RecordOpenError::NotRegularFile},
        {dir.path().toStdString(), RecordOpenError::NotRegularFile},
        {"/dev/null", RecordOpenError::NotRegularFile},
        {dir.filePath("missing/batch.csv").toStdString(), RecordOpenError::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto opened = std::async(std::launch::async, [&] {
            std::string error;
            // A value that no case expects, so a reason left unset shows up as a failure.
            RecordOpenError why = RecordOpenError::OtherColumns;
            const bool open = RecordFile::Open(c.path, error, &why).has_value();
            return std::pair{open, why};
        });
        // Opening a FIFO can wait for its other end without limit, which is why Open runs in a
        // thread and gets 5 s. If it is stuck it must be released before the test returns, since
        // the future's destructor waits for the thread.
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Both ends of the FIFO at once release an open waiting for the other.
            ::close(::open(c.path.c_str(), O_RDWR | O_NONBLOCK));
            FAIL() << "Open waited on " << c.path;
        }
        const auto [open, why] = opened.get();
        EXPECT_FALSE(open);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
}  // namespace corvanta::cli
