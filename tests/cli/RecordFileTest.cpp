// The commissioning record as a spreadsheet or a script reads it: Python's
// csv module parses what RecordFile wrote, across runs, after a killed run,
// and never mixed with a file of other columns.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device/Parameters.h"
#include "tools/cli/RecordFile.h"

namespace corvanta::cli {
namespace {

using Result = UnitResult;

// The UTF-8 byte order mark. Tests count it in the raw bytes, because the Python readers strip it
// before parsing.
const std::string kBom = "\xEF\xBB\xBF";

// Five fixed columns, then one for each entry of Parameters() in its order, so a new parameter
// changes the expected header without an edit here.
std::vector<std::string> ExpectedColumns()
{
    std::vector<std::string> columns{"time", "port", "unit", "result", "message"};
    for (const Parameter& parameter : Parameters()) {
        columns.emplace_back(parameter.key);
    }
    return columns;
}

// The time is fixed, milliseconds and a +08:00 offset included, so the text of every field can be
// predicted.
RecordRow Row(int unit, Result result, std::string message, Values values)
{
    return {QDateTime(QDate(2026, 12, 19), QTime(21, 10, 5, 123), QTimeZone(8 * 3600)), "/dev/ttyUSB0", unit, result,
            std::move(message), std::move(values)};
}

// Address 7, 115200 baud, no parity (无校验), 100000 as the cycle value.
const Values kReadBack{{0, 7}, {1, 5}, {2, 0}, {11, 100000}};

// Binary mode keeps \r\n and the byte order mark as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Creates the file when it is missing, even for empty bytes. The temporary stream closes at the
// end of the statement, so the bytes are in the file before the next open.
void AppendBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// One call stands for one run: open, append one row, let go. A failed ASSERT returns from this
// helper only, and the calling test goes on.
void Record(const std::string& path, const RecordRow& row)
{
    std::string error;
    std::optional<RecordFile> record = RecordFile::Open(path, error);
    ASSERT_TRUE(record) << error;
    ASSERT_TRUE(record->Append(row, error)) << error;
}

// Python's csv module on the file, as a spreadsheet-minded script opens it.
QJsonValue Python(const std::string& path, const char* parse)
{
    // The parse text becomes the body of the with block, so it must stay on one line and print an
    // object with the key "out". newline='' leaves line ends to the csv module, and utf-8-sig
    // drops the byte order mark.
    const QString script = QString(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    %1\n").arg(parse);
    QProcess python;
    python.start("python3", {"-c", script, QString::fromStdString(path)});
    // EXPECT, since ASSERT needs a function returning void. If Python fails, callers get a value
    // that turns into empty arrays.
    EXPECT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object().value("out");
}

// Rows keyed by the header. DictReader fills a short row with None, which reads as "" here, so a
// missing field and an empty one look alike; Records tells them apart.
QJsonValue DictRows(const std::string& path)
{
    return Python(path, "r = csv.DictReader(f); rows = list(r); "
                        "print(json.dumps({'out': {'fields': r.fieldnames, 'rows': rows}}, ensure_ascii=False))");
}

// The header comes first as an ordinary record, and a short row keeps its own length, which the
// torn-row cases compare. json.dumps escapes non-ASCII by default, so Python's output encoding
// does not matter.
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

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(RecordFile, TwoRunsShareOneHeaderAndBom)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("batch.csv").toStdString();
    Record(path, Row(1, Result::Done, "", kReadBack));
    // A comma, a line break and quotes in one message. The comma and quotes come back unchanged,
    // while \r\n comes back as a single space.
    Record(path, Row(2, Result::Failed, "no answer,\r\n\"timeout\"", {}));

    const std::string bytes = Contents(path);
    EXPECT_TRUE(bytes.starts_with(kBom));
    EXPECT_EQ(Count(bytes, kBom), 1u);
    EXPECT_EQ(Count(bytes, "time,port,unit"), 1u);

    const QJsonValue parsed = DictRows(path);
    EXPECT_EQ(Strings(parsed["fields"]), ExpectedColumns());
    const QJsonArray rows = parsed["rows"].toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject done = rows[0].toObject();
    EXPECT_EQ(done["time"].toString(), "2026-12-19T21:10:05.123+08:00");
    EXPECT_EQ(done["port"].toString(), "/dev/ttyUSB0");
    EXPECT_EQ(done["unit"].toString(), "1");
    EXPECT_EQ(done["result"].toString(), "done");
    EXPECT_EQ(done["address"].toString(), "7");
    // A coded value is written as its meaning with the raw code behind it: 5 in kReadBack becomes
    // "115200 (5)". Plain numbers such as the address stand alone, and a parameter that was not
    // read stays empty.
    EXPECT_EQ(done["baud_rate"].toString(), "115200 (5)");
    EXPECT_EQ(done["parity"].toString(), QString::fromUtf8("无校验 (0)"));
    EXPECT_EQ(done["cycle_value"].toString(), "100000");
    EXPECT_EQ(done["position"].toString(), "");
    const QJsonObject failed = rows[1].toObject();
    EXPECT_EQ(failed["unit"].toString(), "2");
    EXPECT_EQ(failed["result"].toString(), "failed");
    EXPECT_EQ(failed["message"].toString(), "no answer, \"timeout\"");
    EXPECT_EQ(failed["baud_rate"].toString(), "");
}

TEST(RecordFile, ResultsAndTimesAsWritten)
{
    RecordRow row = Row(4, Result::AlreadyConfigured, "", {});
    EXPECT_EQ(RecordFile::Fields(row)[3], "already configured");
    // The minus sign covers hours and minutes together: -(10800 + 1800) is -12600 seconds, written
    // -03:30. Zero is written +00:00, not Z.
    const struct {
        int offsetSeconds;
        const char* text;
    } cases[] = {
        {8 * 3600, "2026-12-19T21:10:05.123+08:00"},
        {-(3 * 3600 + 30 * 60), "2026-12-19T21:10:05.123-03:30"},
        {0, "2026-12-19T21:10:05.123+00:00"},
    };
    for (const auto& c : cases) {
        row.time = QDateTime(QDate(2026, 12, 19), QTime(21, 10, 5, 123), QTimeZone(c.offsetSeconds));
        EXPECT_EQ(RecordFile::Fields(row)[0], c.text);
    }
}

TEST(RecordFile, NextRunStartsOnItsOwnLineAfterATornRow)
{
    const std::string time = "2026-12-19T13:10:05.123+01:00";
    const struct {
        std::string fragment;  // what a killed run left at the end
        std::vector<std::string> parsed;
    } cases[] = {
        {time + ",/dev/ttyUSB0,2,failed,\"no answer, ", {time, "/dev/ttyUSB0", "2", "failed", "no answer, "}},
        {time + ",/dev/ttyUSB0,2,do", {time, "/dev/ttyUSB0", "2", "do"}},
        {time + ",/dev/ttyUSB0,2,done\r", {time, "/dev/ttyUSB0", "2", "done"}},
    };
    // The fragments end inside an open quote, inside a bare field, and between \r and \n. An
    // unclosed quote would swallow the next row into the message, and a second line end after the
    // \r must not show up as an empty record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fragment);
        QTemporaryDir dir;
        const std::string path = dir.filePath("batch.csv").toStdString();
        const RecordRow first = Row(1, Result::Done, "", kReadBack);
        const RecordRow next = Row(3, Result::Failed, "refused \"by\" the unit", kReadBack);
        Record(path, first);
        AppendBytes(path, c.fragment);
        Record(path, next);
        const std::vector<std::vector<std::string>> expected{
            ExpectedColumns(), RecordFile::Fields(first), c.parsed, RecordFile::Fields(next)};
        EXPECT_EQ(Records(path), expected);
    }
}

TEST(RecordFile, EmptyOrTornHeaderIsWrittenAfresh)
{
    // A header without its line end counts as torn: the fragment is replaced, not continued, so
    // one byte order mark remains and the full header is the first record.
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
    // Positions 5 and 6 are the first two parameter columns: the same names in another order must
    // be refused too.
    std::swap(swapped[5], swapped[6]);
    std::string swappedHeader = kBom;
    for (const std::string& column : swapped) {
        // The last column is recognised by its text, so this relies on column names being
        // distinct.
        swappedHeader += column + (column == swapped.back() ? "\r\n" : ",");
    }
    // The first header is a true beginning of the expected one but ends with a line break, so it
    // is complete, not torn, and must not be rewritten.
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
        // Starts as a different reason, so the check below passes only if Open sets it.
        RecordOpenError why = RecordOpenError::CannotOpen;
        EXPECT_FALSE(RecordFile::Open(path, error, &why));
        EXPECT_EQ(why, RecordOpenError::OtherColumns);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(Contents(path), content);
    }
}

TEST(RecordFile, NonRegularFilesAreRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const std::string fifo = dir.filePath("fifo").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        RecordOpenError why;
    } cases[] = {
        {fifo, RecordOpenError::NotRegularFile},
        {dir.path().toStdString(), RecordOpenError::NotRegularFile},
        {"/dev/null", RecordOpenError::NotRegularFile},
        {dir.filePath("missing/batch.csv").toStdString(), RecordOpenError::CannotOpen},
    };
    // Opening a FIFO for one direction normally blocks until the other end is opened, so each Open
    // runs on its own thread with a limit of five seconds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto opened = std::async(std::launch::async, [&] {
            std::string error;
            RecordOpenError why = RecordOpenError::OtherColumns;
            const bool open = RecordFile::Open(c.path, error, &why).has_value();
            return std::pair{open, why};
        });
        // The future's destructor waits for the thread, so leaving the test with Open still
        // blocked would hang here.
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
