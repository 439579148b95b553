// The database record against a real PostgreSQL server of the test's own:
// rows with their columns and types, a password never taken from the URI,
// the server down at the start or stopped during a run (rows spooled and sent
// later, each once), refusals before any row, bound values stored as given.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <deque>
#include <functional>
#include <thread>

#include "device/Parameters.h"
#include "tests/cli/CliProcess.h"
#include "tests/cli/PostgresServer.h"
#include "tools/cli/DatabaseRecord.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta::cli {
namespace {

using std::chrono::milliseconds;
using sim::FaultMode;
using test::PostgresServer;

constexpr const char* kStationPassword = "station-Pw";
// Quotes, a semicolon, SQL that would drop the table if pasted, and Chinese.
const std::string kAwkwardMessage = "it's \"odd\"; '); DROP TABLE commissioning; -- 串口错误";

class DatabaseRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.Create(error)) << error;
        server.Query("postgres", QString("CREATE ROLE station LOGIN PASSWORD '%1'").arg(kStationPassword));
        server.Query("postgres", "CREATE DATABASE factory OWNER station");
        // As every libpq client: the password from the environment, no other file.
        qputenv("PGPASSWORD", kStationPassword);
        qputenv("PGPASSFILE", QFile::encodeName(files.filePath("no-pgpass")));
    }

    std::unique_ptr<RecordSink> Open(std::optional<Failure>& failure, const std::string& user = "station",
                                     const QString& spool = "spool.sqlite")
    {
        const DatabaseRecordOptions options{server.Uri(user, "factory"), files.filePath(spool).toStdString(),
                                            "station-1", milliseconds(50)};
        return OpenDatabaseRecord(options, failure);
    }
    std::unique_ptr<RecordSink> Open()
    {
        std::optional<Failure> failure;
        std::unique_ptr<RecordSink> record = Open(failure);
        EXPECT_TRUE(record) << failure->message;
        return record;
    }

    static RecordRow Row(int unit, std::string message = {}, UnitResult result = UnitResult::Done)
    {
        return RecordRow{QDateTime::currentDateTime(), "/dev/ttyUSB0", unit, result, std::move(message),
                         Values{{ParameterAt(11).firstRegister, 8192}, {ParameterAt(1).firstRegister, 5}},
                         std::nullopt};
    }
    static void Append(RecordSink& record, const RecordRow& row)
    {
        std::string error;
        AppendError why{};
        EXPECT_TRUE(record.Append(row, error, {}, &why)) << error;
    }

    // The end of a run with every row sent.
    static ::testing::AssertionResult NothingWaits(RecordSink& record)
    {
        const std::optional<Failure> finished = record.Finish();
        if (!finished) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "exit " << static_cast<int>(finished->code) << ": " << finished->message;
    }

    std::string Rows(const QString& sql) { return server.Query("factory", sql); }
    // The units in the table, each as often as it is there.
    std::string Units() { return Rows("SELECT string_agg(unit::text, ',' ORDER BY unit) FROM commissioning"); }
    // Waits for the server to hold what is expected: the sender is a thread of its own.
    bool Eventually(const std::function<bool()>& holds)
    {
        for (int i = 0; i < 200; ++i) {
            if (holds()) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
    void StopServer()
    {
        std::string error;
        ASSERT_TRUE(server.Stop(error)) << error;
    }
    void StartServer()
    {
        std::string error;
        ASSERT_TRUE(server.Start(error)) << error;
    }

    QTemporaryDir files;
    PostgresServer server;
};

TEST_F(DatabaseRecordTest, RowsArriveWithTheirColumnsAndTypes)
{
    std::unique_ptr<RecordSink> record = Open();
    ASSERT_TRUE(record);
    const RecordRow done = Row(1, kAwkwardMessage);
    Append(*record, done);
    Append(*record, Row(2, "no answer", UnitResult::Failed));
    Append(*record, Row(3, "", UnitResult::AlreadyConfigured));
    EXPECT_TRUE(NothingWaits(*record));

    EXPECT_EQ(Rows("SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
                   "information_schema.columns WHERE table_name = 'commissioning'"),
              "id uuid, time timestamp with time zone, station text, port text, unit integer, result text, "
              "message text, serial text, values jsonb, tool_version text");
    EXPECT_EQ(Rows("SELECT string_agg(indexdef, E'\\n' ORDER BY indexname) FROM pg_indexes WHERE tablename = "
                   "'commissioning' AND indexname <> 'commissioning_pkey'"),
              "CREATE INDEX commissioning_serial ON public.commissioning USING btree (serial, \"time\")\n"
              "CREATE INDEX commissioning_station ON public.commissioning USING btree (station, \"time\")\n"
              "CREATE INDEX commissioning_time ON public.commissioning USING btree (\"time\")");
    EXPECT_EQ(Rows("SELECT string_agg(result, ',' ORDER BY unit) FROM commissioning"),
              "done,failed,already configured");
    const std::string key(ParameterAt(11).key);
    const std::string list(ParameterAt(1).key);
    EXPECT_EQ(Rows(QString::fromStdString("SELECT station, port, message, serial IS NULL, \"values\"->'" + key +
                                          "', \"values\"->'" + list + "'->>'code', tool_version <> '', "
                                          "abs(extract(epoch FROM time - now())) < 60 FROM commissioning WHERE unit = 1")),
              "station-1|/dev/ttyUSB0|" + kAwkwardMessage + "|t|8192|5|t|t");
    // Made on the station, each its own.
    EXPECT_EQ(Rows("SELECT count(DISTINCT id) FROM commissioning"), "3");
}

TEST_F(DatabaseRecordTest, APasswordInTheUriIsRefusedWithoutBeingRepeated)
{
    const std::string port = std::to_string(server.port());
    for (const std::string& uri : std::vector<std::string>{"postgresql://station:s3cret@127.0.0.1:" + port + "/factory",
                                  "postgresql://station:@127.0.0.1/factory",
                                  "postgres://127.0.0.1/factory?user=station&password=s3cret",
                                  "postgresql://station@127.0.0.1/factory?sslmode=require&sslpassword=s3cret"}) {
        std::optional<Failure> failure;
        const DatabaseRecordOptions options{uri, files.filePath("spool.sqlite").toStdString(), {}, milliseconds(50)};
        EXPECT_FALSE(OpenDatabaseRecord(options, failure)) << uri;
        ASSERT_TRUE(failure) << uri;
        EXPECT_EQ(failure->code, ExitCode::Usage) << uri;
        EXPECT_EQ(failure->message, "a database URI takes no password: give it in ~/.pgpass or PGPASSWORD") << uri;
    }
    std::string error;
    const std::optional<DatabaseTarget> target =
        ParseDatabaseUri("postgresql://station@[::1]:6000/factory?sslmode=verify-full&connect_timeout=3", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(target->host, "::1");
    EXPECT_EQ(target->port, 6000);
    EXPECT_EQ(target->user, "station");
    EXPECT_EQ(target->database, "factory");
    EXPECT_EQ(target->connectTimeout, std::chrono::seconds(3));
    EXPECT_EQ(target->options, (std::vector<std::pair<std::string, std::string>>{{"sslmode", "verify-full"}}));
    EXPECT_FALSE(ParseDatabaseUri("postgresql://station@127.0.0.1/factory?connect_timeout=600", error));
}

// The server's sslmode is honoured: one that asks for SSL from a server
// without it is refused at the start, not quietly sent in clear.
TEST_F(DatabaseRecordTest, TheUrisSslModeIsHonoured)
{
    std::optional<Failure> failure;
    const DatabaseRecordOptions options{server.Uri("station", "factory") + "&sslmode=require",
                                        files.filePath("spool.sqlite").toStdString(), {}, milliseconds(50)};
    EXPECT_FALSE(OpenDatabaseRecord(options, failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ExitCode::InvalidInput);
    EXPECT_NE(failure->message.find("SSL"), std::string::npos) << failure->message;
}

TEST_F(DatabaseRecordTest, RefusalsComeBeforeAnyRowWithTheServersReason)
{
    server.Query("postgres", "CREATE ROLE reader LOGIN PASSWORD 'station-Pw'");
    struct Case {
        const char* name;
        const char* password;
        const char* user;
        const char* before;  // SQL run as the administrator first, after the station's login made the table
        const char* reason;
    } const cases[] = {
        {"wrong password", "wrong", "station", nullptr, "password authentication failed for user \"station\""},
        {"no right to create the table", kStationPassword, "reader", nullptr, "permission denied for schema public"},
        {"read-only on the table", kStationPassword, "reader", "GRANT SELECT ON commissioning TO reader",
         "the login may not insert into the table commissioning"},
        {"another shape", kStationPassword, "station", "ALTER TABLE commissioning ALTER unit TYPE text",
         "its table commissioning has another shape than this version's (corvanta commissioning record, version 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows("DROP TABLE IF EXISTS commissioning");
        if (c.before != nullptr) {
            ASSERT_TRUE(Open());
            Rows(c.before);
        }
        qputenv("PGPASSWORD", c.password);
        std::optional<Failure> failure;
        EXPECT_FALSE(Open(failure, c.user));
        qputenv("PGPASSWORD", kStationPassword);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, ExitCode::InvalidInput);
        EXPECT_NE(failure->message.find(c.reason), std::string::npos) << failure->message;
        EXPECT_EQ(failure->message.find("station-Pw"), std::string::npos);
    }
}

TEST_F(DatabaseRecordTest, AServerDownAtTheStartHoldsNothingBackAndGetsTheRowsLater)
{
    StopServer();
    std::unique_ptr<RecordSink> record = Open();
    ASSERT_TRUE(record);
    const auto start = std::chrono::steady_clock::now();
    for (int unit = 1; unit <= 3; ++unit) {
        Append(*record, Row(unit));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
    EXPECT_EQ(record->Backlog(), "3 row(s) wait in the spool: the database has not been reached");
    const std::optional<Failure> finished = record->Finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->code, ExitCode::RecordWaiting);
    EXPECT_EQ(finished->message.rfind("3 row(s) wait in the spool ", 0), 0u) << finished->message;
    record.reset();

    // The next run sends them first, in order, once.
    StartServer();
    record = Open();
    ASSERT_TRUE(record);
    Append(*record, Row(4));
    ASSERT_TRUE(Eventually([&] { return Units() == "1,2,3,4"; }));
    EXPECT_EQ(record->Backlog(), std::nullopt);
    EXPECT_TRUE(NothingWaits(*record));
    EXPECT_EQ(Units(), "1,2,3,4");
}

TEST_F(DatabaseRecordTest, AServerStoppedDuringTheRunGetsEveryRowOnceWhenBack)
{
    std::unique_ptr<RecordSink> record = Open();
    ASSERT_TRUE(record);
    Append(*record, Row(1));
    Append(*record, Row(2));
    ASSERT_TRUE(Eventually([&] { return Units() == "1,2"; }));
    StopServer();
    Append(*record, Row(3));
    Append(*record, Row(4));
    StartServer();
    Append(*record, Row(5));
    ASSERT_TRUE(Eventually([&] { return Units() == "1,2,3,4,5"; })) << Units();
    EXPECT_TRUE(NothingWaits(*record));
    EXPECT_EQ(Units(), "1,2,3,4,5");
}

// A row the server committed but the spool did not mark sent (a crash in
// between) goes again, and is taken once.
TEST_F(DatabaseRecordTest, TheSpoolSentTwiceGivesNoRowTwice)
{
    std::unique_ptr<RecordSink> record = Open();
    ASSERT_TRUE(record);
    Append(*record, Row(1));
    Append(*record, Row(2));
    EXPECT_TRUE(NothingWaits(*record));
    record.reset();
    {
        QSqlDatabase spool = QSqlDatabase::addDatabase("QSQLITE", "test-spool");
        spool.setDatabaseName(files.filePath("spool.sqlite"));
        ASSERT_TRUE(spool.open());
        QSqlQuery query(spool);
        ASSERT_TRUE(query.exec("UPDATE spool SET sent = 0"));
        ASSERT_EQ(query.numRowsAffected(), 2);
    }
    QSqlDatabase::removeDatabase("test-spool");
    record = Open();
    ASSERT_TRUE(record);
    EXPECT_TRUE(NothingWaits(*record));
    EXPECT_EQ(Units(), "1,2");
}

TEST_F(DatabaseRecordTest, TwoStationsDoNotShareOneSpool)
{
    std::unique_ptr<RecordSink> first = Open();
    ASSERT_TRUE(first);
    std::optional<Failure> failure;
    EXPECT_FALSE(Open(failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ExitCode::InvalidInput);
    EXPECT_NE(failure->message.find("is in use by another station: give each its own --spool FILE"), std::string::npos)
        << failure->message;
    // Each with its own: both record.
    std::unique_ptr<RecordSink> second = Open(failure, "station", "other-spool.sqlite");
    ASSERT_TRUE(second);
    Append(*first, Row(1));
    Append(*second, Row(2));
    EXPECT_TRUE(NothingWaits(*first));
    EXPECT_TRUE(NothingWaits(*second));
    EXPECT_EQ(Units(), "1,2");
}

// Not reached at the start, the server is checked when it first answers: a
// table of another shape then is told at once, the rows stay spooled, and
// the end says so.
TEST_F(DatabaseRecordTest, ARefusalFoundLaterIsToldAndTheRowsStay)
{
    Rows("CREATE TABLE commissioning (id uuid PRIMARY KEY)");
    Rows("ALTER TABLE commissioning OWNER TO station");
    StopServer();
    std::unique_ptr<RecordSink> record = Open();
    ASSERT_TRUE(record);
    const std::optional<std::string> unreached = record->News();
    ASSERT_TRUE(unreached);
    EXPECT_NE(unreached->find("has not been reached"), std::string::npos) << *unreached;
    Append(*record, Row(1));
    EXPECT_EQ(record->News(), std::nullopt);
    StartServer();
    std::optional<std::string> news;
    ASSERT_TRUE(Eventually([&] {
        Append(*record, Row(2));
        news = record->News();
        return news.has_value();
    }));
    EXPECT_NE(news->find("refused the record: its table commissioning has another shape"), std::string::npos) << *news;
    EXPECT_EQ(record->News(), std::nullopt);  // told once
    const std::optional<Failure> finished = record->Finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->code, ExitCode::InvalidInput);
    EXPECT_NE(finished->message.find("row(s) wait in the spool"), std::string::npos) << finished->message;
    EXPECT_EQ(Rows("SELECT count(*) FROM commissioning"), "0");
}

// corvanta-cli's station on a simulated unit: its row in the CSV file and
// in the database at once, or in the spool when the server is down.
class StationRecord : public DatabaseRecordTest {
protected:
    void SetUp() override
    {
        DatabaseRecordTest::SetUp();
        line.SetSpeed(0);
        port = QString::fromStdString(line.OpenPty());
        line.Start();
        QFile batch(files.filePath("batch.json"));
        ASSERT_TRUE(batch.open(QIODevice::WriteOnly));
        batch.write(R"({"current_upper": 3000})");
    }

    // One unit commissioned with these records, then Ctrl+C.
    testing::Result CommissionOne(const QStringList& records)
    {
        QStringList arguments{"--timeout", "300", "--port", port, "save", files.filePath("batch.json"), "--each"};
        for (const QString& record : records) {
            arguments << "--record" << record;
        }
        QProcess process;
        testing::Start(process, arguments + QStringList{"--spool", files.filePath("station.sqlite"), "--station",
                                                        "bench-7"});
        std::string out;
        EXPECT_TRUE(testing::WaitFor(process, QProcess::StandardOutput, out, "unit 1: done\n")) << out;
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        testing::Result result = testing::Finish(process);
        result.out = out + result.out;
        return result;
    }

    sim::SimulatedLine line;
    QString port;
};

TEST_F(StationRecord, ToAFileAndTheDatabaseAtOnce)
{
    const QString csv = files.filePath("record.csv");
    const testing::Result result = CommissionOne({csv, QString::fromStdString(server.Uri("station", "factory"))});
    EXPECT_EQ(result.code, 0) << result.err;
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_NE(lines[1].indexOf(",/dev/"), -1) << lines[1].toStdString();
    EXPECT_NE(lines[1].indexOf(",1,done,"), -1) << lines[1].toStdString();
    EXPECT_EQ(Rows("SELECT station, unit, result, \"values\"->'current_upper' FROM commissioning"),
              "bench-7|1|done|3000");
    // Nothing of Qt SQL's own reaches the operator.
    EXPECT_EQ(result.err.find("QSql"), std::string::npos) << result.err;
}

TEST_F(StationRecord, RowsWaitingInTheSpoolAreToldAndGiveTheirExitCode)
{
    StopServer();
    const testing::Result result = CommissionOne({QString::fromStdString(server.Uri("station", "factory"))});
    EXPECT_EQ(result.code, 11) << result.err;
    EXPECT_NE(result.err.find("has not been reached"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("corvanta-cli: 1 row(s) wait in the spool: the database has not been reached\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("1 row(s) wait in the spool " + files.filePath("station.sqlite").toStdString()),
              std::string::npos)
        << result.err;
}

// Four lines at once, the server stopped after every line's first unit and
// started again after their second: every row there once, none lost.
TEST_F(StationRecord, FourLinesAndTheServerStoppedDuringTheRun)
{
    std::deque<sim::SimulatedLine> lines(3);
    QStringList ports{port};
    for (sim::SimulatedLine& other : lines) {
        other.SetSpeed(0);
        ports << QString::fromStdString(other.OpenPty());
        other.Start();
    }
    QStringList arguments{"--timeout", "300"};
    for (const QString& given : ports) {
        arguments << "--port" << given;
    }
    QProcess process;
    testing::Start(process, arguments + QStringList{"save", files.filePath("batch.json"), "--each", "--record",
                                                    QString::fromStdString(server.Uri("station", "factory")),
                                                    "--spool", files.filePath("station.sqlite")});
    std::string out;
    const auto allDone = [&](int unit) {
        for (const QString& given : ports) {
            const std::string done = given.toStdString() + ": unit " + std::to_string(unit) + ": done\n";
            if (!testing::WaitFor(process, QProcess::StandardOutput, out, done)) {
                return false;
            }
        }
        return true;
    };
    const auto nextUnits = [&] {
        line.SetFault(FaultMode::Silent());
        for (sim::SimulatedLine& other : lines) {
            other.SetFault(FaultMode::Silent());
        }
        for (const QString& given : ports) {
            ASSERT_TRUE(testing::WaitFor(process, QProcess::StandardOutput, out,
                                         given.toStdString() + ": unit 2: waiting\n"))
                << out;
        }
        const auto fresh = [](sim::EncoderSimulator& unit) { unit = sim::EncoderSimulator(); };
        line.WithSimulator(fresh);
        line.SetFault(FaultMode::None());
        for (sim::SimulatedLine& other : lines) {
            other.WithSimulator(fresh);
            other.SetFault(FaultMode::None());
        }
    };
    ASSERT_TRUE(allDone(1)) << out;
    ASSERT_TRUE(Eventually([&] { return Rows("SELECT count(*) FROM commissioning") == "4"; }));
    StopServer();
    nextUnits();
    ASSERT_TRUE(allDone(2)) << out;
    StartServer();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const testing::Result result = testing::Finish(process);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(Rows("SELECT count(*), count(DISTINCT (port, unit)), count(DISTINCT id) FROM commissioning"), "8|8|8");
}

// upload sends what a run left in the spool: 3 while the server is out of
// reach, 0 once all went, and again 0 with nothing sent twice.
TEST_F(StationRecord, UploadSendsWhatWaits)
{
    StopServer();
    const QString uri = QString::fromStdString(server.Uri("station", "factory"));
    ASSERT_EQ(CommissionOne({uri}).code, 11);
    const auto upload = [&] {
        QProcess process;
        testing::Start(process, {"upload", "--record", uri, "--spool", files.filePath("station.sqlite")});
        return testing::Finish(process);
    };
    testing::Result result = upload();
    EXPECT_EQ(result.code, 3) << result.err;
    EXPECT_NE(result.err.find("1 row(s) wait in the spool"), std::string::npos) << result.err;
    StartServer();
    for (int round = 0; round < 2; ++round) {
        result = upload();
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(Rows("SELECT station, unit, result FROM commissioning"), "bench-7|1|done");
    }
}

// Qt SQL and libpq are loaded by a run with a database record, and by no other.
TEST_F(StationRecord, OnlyADatabaseRecordLoadsQtSql)
{
    for (const bool database : {false, true}) {
        SCOPED_TRACE(database ? "database" : "file");
        const QString record = database ? QString::fromStdString(server.Uri("station", "factory"))
                                        : files.filePath("record.csv");
        QStringList arguments{"--timeout", "300", "--port", port, "save", files.filePath("batch.json"), "--each",
                              "--record", record};
        if (database) {
            arguments << "--spool" << files.filePath("station.sqlite");
        }
        QProcess process;
        testing::Start(process, arguments);
        std::string out;
        ASSERT_TRUE(testing::WaitFor(process, QProcess::StandardOutput, out, "unit 1: done\n")) << out;
        QFile maps("/proc/" + QString::number(process.processId()) + "/maps");
        ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        EXPECT_EQ(mapped.contains("/libQt6Sql.so"), database);
        EXPECT_EQ(mapped.contains("/libpq.so"), database);
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        EXPECT_EQ(testing::Finish(process).code, 0);
        line.WithSimulator([](sim::EncoderSimulator& unit) { unit = sim::EncoderSimulator(); });
    }
}

// A program without its database module still records to a file; a
// database --record is refused before any port is opened, and says why.
TEST_F(StationRecord, WithoutItsModuleADatabaseRecordIsRefusedAndSaysWhy)
{
    QTemporaryDir alone;
    ASSERT_TRUE(alone.isValid());
    const QString program = alone.filePath("corvanta-cli");
    ASSERT_TRUE(QFile::copy(CORVANTA_CLI_PATH, program));
    QProcess process;
    process.start(program, {"--port", port, "save", files.filePath("batch.json"), "--each", "--record",
                            QString::fromStdString(server.Uri("station", "factory"))});
    ASSERT_TRUE(process.waitForStarted(5000));
    const testing::Result result = testing::Finish(process);
    EXPECT_EQ(result.code, 2) << result.err;
    EXPECT_TRUE(result.err.starts_with("corvanta-cli: the database record cannot be used: no corvanta-database.so in "))
        << result.err;
    EXPECT_EQ(line.counters().requestsSeen, 0u);
}

// A server that refuses the login ends the run before any unit is touched.
TEST_F(StationRecord, AWrongPasswordEndsTheRunBeforeAnyUnit)
{
    qputenv("PGPASSWORD", "wrong");
    QProcess process;
    testing::Start(process, {"--port", port, "save", files.filePath("batch.json"), "--each", "--record",
                             QString::fromStdString(server.Uri("station", "factory")), "--spool",
                             files.filePath("station.sqlite")});
    const testing::Result result = testing::Finish(process);
    qputenv("PGPASSWORD", kStationPassword);
    EXPECT_EQ(result.code, 7) << result.err;
    EXPECT_NE(result.err.find("refused the record: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("password authentication failed for user \"station\""), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("wrong"), std::string::npos) << result.err;
    EXPECT_EQ(line.counters().requestsSeen, 0u);
}

TEST_F(StationRecord, APasswordInTheUriIsAUsageErrorAndNotRepeated)
{
    QProcess process;
    testing::Start(process, {"--port", port, "save", files.filePath("batch.json"), "--each", "--record",
                             "postgresql://station:TopSecret@127.0.0.1/factory"});
    const testing::Result result = testing::Finish(process);
    EXPECT_EQ(result.code, 2);
    EXPECT_NE(result.err.find("a database URI takes no password"), std::string::npos) << result.err;
    EXPECT_EQ((result.out + result.err).find("TopSecret"), std::string::npos);
}

}  // namespace
}  // namespace corvanta::cli

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
