/*
 * Keeps the result of each unit in a PostgreSQL table by way of a local SQLite spool, so that a
 * server out of reach does not stop the work. OpenDatabaseRecord parses the URI, locks the spool,
 * creates its table and starts a sender thread, then waits for that thread's first try. Append
 * commits a row to the spool on the caller's thread and wakes the sender, which inserts what waits
 * on the server and then marks it sent. The two threads have their own connections and share flags
 * and counts under one mutex. A lost server leaves the rows for a later pass or run, while a
 * refusal ends the sending. Finish stops the thread and reports what still waits.
 */
#include "tools/cli/DatabaseRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "protocol/Version.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {

// The sender waits for this long without a new row before it sends, but no
// longer than the most.
constexpr std::chrono::milliseconds kQuietBeforeSending{20};
constexpr std::chrono::milliseconds kGatherAtMost{500};

// The table's version, kept as its comment: a later version reads it to migrate.
constexpr const char* kTableComment = "corvanta commissioning record, version 1";

// The columns and their types as information_schema names them.
const std::vector<std::pair<QString, QString>>& TableColumns()
{
    // Compared as a whole with what the server lists, so names, types and order all count. A
    // change here needs the same change in kCreateTable, where the types are spelled differently:
    // timestamptz there is "timestamp with time zone" here.
    static const std::vector<std::pair<QString, QString>> columns{
        {"id", "uuid"},          {"time", "timestamp with time zone"}, {"station", "text"}, {"port", "text"},
        {"unit", "integer"},     {"result", "text"},                   {"message", "text"}, {"serial", "text"},
        {"values", "jsonb"},     {"tool_version", "text"},
    };
    return columns;
}

// Run in this order in one transaction; the indexes need the table first. The column values is
// quoted because the word is reserved in SQL.
constexpr const char* kCreateTable[] = {
    "CREATE TABLE commissioning (id uuid PRIMARY KEY, time timestamptz NOT NULL, station text NOT NULL, "
    "port text NOT NULL, unit integer NOT NULL, result text NOT NULL, message text NOT NULL, serial text, "
    "\"values\" jsonb NOT NULL, tool_version text NOT NULL)",
    "CREATE INDEX commissioning_serial ON commissioning (serial, time)",
    "CREATE INDEX commissioning_time ON commissioning (time)",
    "CREATE INDEX commissioning_station ON commissioning (station, time)",
};

// The spool: a row per unit, kept with its destination until the server has committed it.
constexpr const char* kCreateSpool =
    "CREATE TABLE IF NOT EXISTS spool (seq INTEGER PRIMARY KEY AUTOINCREMENT, destination TEXT NOT NULL, "
    "id TEXT NOT NULL UNIQUE, time TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, unit INTEGER NOT NULL, "
    "result TEXT NOT NULL, message TEXT NOT NULL, serial TEXT, \"values\" TEXT NOT NULL, tool_version TEXT NOT NULL, "
    "sent INTEGER NOT NULL DEFAULT 0)";
// The order is shared: Append binds its values in it, and TrySending reads these ten columns after
// seq and binds them by position on the server. A column added or moved here has to change in
// those places too.
constexpr const char* kSpoolColumns =
    "id, time, station, port, unit, result, message, serial, \"values\", tool_version";

std::string Text(const QString& text) { return text.toStdString(); }

// The server's own words, on one line.
std::string Reason(const QSqlError& error)
{
    // The fallback serves failures about which the database itself said nothing.
    QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return Text(text.simplified());
}

// Connection failures that are a server answering no, not one out of reach.
bool IsRefusal(const std::string& reason)
{
    // Looked for first, because these answers carry FATAL as well. "FATAL: the database system is
    // starting up" gives false here and is tried again; "FATAL: password authentication failed"
    // passes this loop and is a refusal below. A plain "Connection refused" matches neither list
    // and counts as out of reach.
    for (const char* transient : {"shutting down", "starting up", "in recovery", "too many clients"}) {
        if (reason.find(transient) != std::string::npos) {
            return false;
        }
    }
    return reason.find("FATAL") != std::string::npos || reason.find("fe_sendauth") != std::string::npos ||
           reason.find("SSL") != std::string::npos;
}

// A statement's failure that a new connection later may mend: the link lost,
// the server shutting down or overloaded. Anything else is the server's no.
bool IsTransient(const QSqlError& error)
{
    // A code that is not five characters long is no SQLSTATE, as when the link broke and the
    // server gave none, and counts as transient. Otherwise the first two characters, the class,
    // decide: 57P01 gives true, 42501 gives false.
    const QString state = error.nativeErrorCode();
    return state.size() != 5 || state.startsWith("08") || state.startsWith("57") || state.startsWith("53") ||
           state.startsWith("40") || state.startsWith("58");
}

// Opens the connection name in this thread, or says why not.
bool OpenSqlite(const QString& name, const QString& path, std::string& error)
{
    // The name stays registered when this function fails, so the caller has to remove the
    // connection in either case. Qt wants a connection used in the thread that made it, which is
    // why each thread opens its own.
    QSqlDatabase spool = QSqlDatabase::addDatabase("QSQLITE", name);
    spool.setDatabaseName(path);
    if (!spool.open()) {
        error = "the spool " + Text(path) + " cannot be opened: " + Reason(spool.lastError());
        return false;
    }
    // The timeout, in milliseconds, is set first so that the change to WAL already waits for a
    // lock instead of failing on it. With WAL the sender can read while the other thread appends;
    // two writers still take turns.
    QSqlQuery query(spool);
    // Committed means on the disk; the other thread's connection waits its turn.
    for (const char* pragma : {"PRAGMA busy_timeout = 10000", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        if (!query.exec(pragma)) {
            error = "the spool " + Text(path) + " cannot be used: " + Reason(query.lastError());
            return false;
        }
    }
    return true;
}

// One thread appends and asks for news, the other sends. Network calls are made without holding
// the mutex, so a slow server does not hold up Append.
class DatabaseRecord final : public RecordSink {
public:
    // Takes over the lock's descriptor, which the destructor closes. No thread runs yet: Start has
    // to be called once before the record is of use.
    DatabaseRecord(DatabaseTarget target, QString spool, int lock, std::string station,
                   std::chrono::milliseconds retry, bool lastTry)
        : target_(std::move(target)),
          spool_(std::move(spool)),
          lock_(lock),
          station_(std::move(station)),
          retry_(retry),
          lastTry_(lastTry),
          name_(QString("corvanta-record-%1").arg(reinterpret_cast<quintptr>(this)))
    {
    }
    DatabaseRecord(const DatabaseRecord&) = delete;
    DatabaseRecord& operator=(const DatabaseRecord&) = delete;

    ~DatabaseRecord() override
    {
        // The sender is joined first, since it uses the members and the spool. The lock is closed
        // last: closing a descriptor of a file drops the process's fcntl locks on that file, which
        // SQLite relies on while a connection is open.
        Stop();
        QSqlDatabase::removeDatabase(name_ + "-append");
        ::close(lock_);
    }

    // Starts the sender and waits for its first try at the server.
    std::optional<Failure> Start()
    {
        // Begins only here, when the constructor has set the members that Send reads.
        sender_ = std::thread([this] { Send(); });
        std::unique_lock lock(mutex_);
        // Lasts for a whole first pass, which may include connecting and sending rows left by
        // earlier runs.
        tried_.wait(lock, [this] { return firstTry_; });
        if (refused_) {
            // Copied and unlocked before Stop, which takes the same mutex and joins a thread that
            // needs it to end; holding it here would block both.
            const std::string reason = *refused_;
            lock.unlock();
            Stop();
            return Failure{ExitCode::InvalidInput, "the database " + target_.destination + " refused the record: " +
                                                       reason};
        }
        // Being out of reach is no failure at the start. The note is kept for the first call of
        // News that has no refusal to tell.
        if (unreached_) {
            startNote_ = "the database " + target_.destination + " has not been reached (" + *unreached_ +
                         "): the rows are kept in the spool " + Text(spool_) + " and sent when it answers";
        }
        return std::nullopt;
    }

    void Begin() override
    {
        // Opens the connection ahead of the first unit. A failed one is removed again, so Append
        // tries afresh and reports its own error.
        std::string error;
        OpenSpoolToAppend(error);  // when it fails, the first Append says why
    }

    bool Append(const RecordRow& row, std::string& error, const LockWait& /*wait*/, AppendError* why) override
    {
        const QString name = name_ + "-append";
        if (!OpenSpoolToAppend(error)) {
            if (why) {
                *why = AppendError::NotWritten;
            }
            return false;
        }
        // False keeps Qt from opening the connection by itself; OpenSpoolToAppend has done that.
        QSqlQuery query(QSqlDatabase::database(name, false));
        // Eleven places: the destination, then the ten of kSpoolColumns, bound below in that
        // order.
        query.prepare(QString("INSERT INTO spool (destination, %1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                          .arg(kSpoolColumns));
        query.addBindValue(QString::fromStdString(target_.destination));
        // Made once and stored with the row, so a second sending carries the same id and the
        // server's ON CONFLICT drops it.
        query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        query.addBindValue(row.time.toUTC().toString(Qt::ISODateWithMs));
        query.addBindValue(QString::fromStdString(station_));
        query.addBindValue(QString::fromStdString(row.port));
        query.addBindValue(row.unit);
        query.addBindValue(QString::fromUtf8(UnitResultName(row.result)));
        query.addBindValue(QString::fromStdString(row.message));
        // Null without a serial number scanned.
        query.addBindValue(row.serial ? QVariant(QString::fromStdString(*row.serial))
                                      : QVariant(QMetaType::fromType<QString>()));
        query.addBindValue(QString::fromStdString(FormatJson(row.values)));
        query.addBindValue(QString::fromLatin1(kVersion));
        // Without an explicit transaction the insert commits by itself, so the row is on the disk
        // when this returns true, whatever the server does. A refusal by the server does not make
        // Append fail.
        if (!query.exec()) {
            error = "the spool " + Text(spool_) + " cannot be written: " + Reason(query.lastError());
            if (why) {
                *why = AppendError::NotWritten;
            }
            return false;
        }
        {
            // Counted and flagged only after the commit, so a sender woken by this finds the row.
            // The flag also covers a notification that comes while the sender is busy and not
            // waiting.
            const std::lock_guard lock(mutex_);
            wake_ = true;
            ++appendedSince_;
        }
        woken_.notify_one();
        return true;
    }

    std::optional<std::string> Backlog() override
    {
        const std::lock_guard lock(mutex_);
        // The count of the last pass plus the rows since: 3 left over and 2 appended give 5.
        const int waiting = waiting_ + appendedSince_;
        // A refusal is told by News and Finish instead. unreached_ can still be set from an
        // earlier pass when the refusal comes, hence the separate test.
        if (!unreached_ || refused_ || waiting == 0) {
            return std::nullopt;
        }
        return std::to_string(waiting) + " row(s) wait in the spool: the database has not been reached";
    }

    std::optional<std::string> News() override
    {
        const std::lock_guard lock(mutex_);
        // Told once and ahead of the start note, which then comes with a later call. Nothing is
        // returned when there is neither.
        if (refused_ && !refusalTold_) {
            refusalTold_ = true;
            return RefusalText();
        }
        return std::exchange(startNote_, std::nullopt);
    }

    std::optional<Failure> Finish() override
    {
        // Joining first makes the count final for the sender: its last try and its recount of the
        // spool are done before waiting_ is read.
        Stop();
        const std::lock_guard lock(mutex_);
        const std::string waiting = std::to_string(waiting_) + " row(s) wait in the spool " + Text(spool_);
        if (refused_) {
            return Failure{ExitCode::InvalidInput, RefusalText() + "; " + waiting};
        }
        // Its own exit code, because the rows are kept and not lost. With nothing waiting, Finish
        // returns no failure even if the server was away for part of the run.
        if (waiting_ > 0) {
            return Failure{ExitCode::RecordWaiting,
                           waiting + " for " + target_.destination + ": the database was not reached (" +
                               unreached_.value_or("no answer") + "); the next run with this --record sends them"};
        }
        return std::nullopt;
    }

private:
    // The appending thread's own connection to the spool, made on its first call.
    bool OpenSpoolToAppend(std::string& error)
    {
        const QString name = name_ + "-append";
        if (QSqlDatabase::contains(name)) {
            return true;
        }
        // Removed on failure so that the contains test above does not take a connection that never
        // opened for a working one.
        if (!OpenSqlite(name, spool_, error)) {
            QSqlDatabase::removeDatabase(name);
            return false;
        }
        return true;
    }

    std::string RefusalText() const
    {
        // The caller holds the mutex and has seen that refused_ is set.
        return "the database " + target_.destination + " refused the record: " + *refused_;
    }

    // May be called again, as by the destructor after Finish: the joinable test makes the second
    // call do nothing more. The mutex must not be held by the caller.
    void Stop()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_one();
        if (sender_.joinable()) {
            sender_.join();
        }
    }

    // The sender's thread: the spool's waiting rows to the server, in order,
    // until stopped; a last try at the stop.
    void Send()
    {
        // The handles and queries live in the block below, so they are gone when the connections
        // are removed at the end; Qt requires that of removeDatabase.
        const QString spoolName = name_ + "-send";
        const QString serverName = name_ + "-server";
        {
            std::string error;
            bool checked = false;
            if (OpenSqlite(spoolName, spool_, error)) {
                {
                    // Earlier runs' rows wait too.
                    const std::lock_guard lock(mutex_);
                    // Counted before the first try, so the number is known even if the server
                    // cannot be reached.
                    waiting_ = CountWaiting(QSqlDatabase::database(spoolName, false));
                }
                QSqlDatabase server = QSqlDatabase::addDatabase("QPSQL", serverName);
                server.setHostName(QString::fromStdString(target_.host));
                server.setPort(target_.port);
                server.setUserName(QString::fromStdString(target_.user));
                server.setDatabaseName(QString::fromStdString(target_.database));
                server.setConnectOptions(ConnectOptions());
                for (bool last = false; !last;) {
                    // Called without the mutex, which it takes for short moments itself.
                    const bool refused = SendWaiting(server, checked);
                    {
                        std::unique_lock lock(mutex_);
                        // Set after every pass, though only Start waits for it. It comes after the
                        // outcome is stored, so Start finds refused_ or unreached_ filled in.
                        firstTry_ = true;
                        tried_.notify_all();
                        if (refused) {
                            stopping_ = true;  // the rows stay; the server said no
                        }
                        if (!stopping_) {
                            // Ends with a new row, a stop or the retry time. A timeout leads to
                            // another pass too, which is how rows are sent after the server comes
                            // back without a new unit finishing.
                            woken_.wait_for(lock, retry_, [this] { return wake_ || stopping_; });
                        }
                        // Rows that come together go together, and the spool
                        // is not written meanwhile, when the lines write to it.
                        const auto latest = std::chrono::steady_clock::now() + kGatherAtMost;
                        // Each row restarts the 20 ms of quiet. Rows every 10 ms therefore keep
                        // this loop going until the 500 ms are over; a single row leaves it after
                        // 20 ms, as wake_ stays false. After a plain retry timeout it is not
                        // entered.
                        while (wake_ && !stopping_ && std::chrono::steady_clock::now() < latest) {
                            wake_ = false;
                            woken_.wait_for(lock, kQuietBeforeSending, [this] { return wake_ || stopping_; });
                        }
                        wake_ = false;
                        // Read under the lock held since the waits, so a stop that ended them is
                        // seen in this round.
                        last = stopping_;
                    }
                    // A last try for the rows of the last units: the server
                    // may have come back since the last one.
                    if (last && !refused && lastTry_) {
                        SendWaiting(server, checked);
                    }
                }
                const std::lock_guard lock(mutex_);
                // Counted anew from the spool, to take in rows appended during or after the last
                // pass.
                waiting_ = CountWaiting(QSqlDatabase::database(spoolName, false));
                server.close();
            } else {
                const std::lock_guard lock(mutex_);
                // Treated as a refusal: without its connection to the spool the thread has nothing
                // to send, and Start hands the reason to the caller.
                refused_ = error;
                firstTry_ = true;
                tried_.notify_all();
            }
        }
        QSqlDatabase::removeDatabase(serverName);
        QSqlDatabase::removeDatabase(spoolName);
    }

    // Options as Qt's driver passes them to libpq: separated by ';', each
    // value quoted as libpq reads it.
    QString ConnectOptions() const
    {
        QStringList options{QString("connect_timeout=%1").arg(target_.connectTimeout.count()),
                            // A server gone without a word is found out within seconds.
                            "keepalives=1", "keepalives_idle=5", "keepalives_interval=2", "keepalives_count=3",
                            QString("tcp_user_timeout=%1").arg(target_.connectTimeout.count() * 1000)};
        for (const auto& [key, value] : target_.options) {
            QString quoted = QString::fromStdString(value);
            // Backslashes are doubled first; the other way round, those added before quotes would
            // be doubled as well. The value a'b\c becomes a\'b\\c.
            quoted.replace("\\", "\\\\").replace("'", "\\'");
            options << QString::fromStdString(key) + "='" + quoted + "'";
        }
        return options.join(';');
    }

    // One pass: connects when not connected, checks the table once, sends
    // what waits. True when the server refused.
    bool SendWaiting(QSqlDatabase& server, bool& checked)
    {
        std::string reason;
        int left = 0;
        // Returns with its queries destroyed, so the connection can be closed below. After Lost,
        // the next pass opens a new one.
        const Outcome outcome = TrySending(server, checked, reason, left);
        // Closed once no statement of it is left.
        if (outcome != Outcome::Sent) {
            server.close();
        }
        const std::lock_guard lock(mutex_);
        // Rows not sent plus rows appended meanwhile: 5 read and then lost with 2 more appended
        // gives 7. Had the 5 been sent, 2 would remain, and their wake_ brings the next pass at
        // once.
        waiting_ = left + appendedSince_;
        appendedSince_ = 0;
        if (outcome == Outcome::Refused) {
            refused_ = reason;
        } else if (outcome == Outcome::Lost) {
            unreached_ = reason;
        } else {
            // Reached again, so Backlog falls silent.
            unreached_.reset();
        }
        return outcome == Outcome::Refused;
    }

    // Sent includes having had nothing to send. Lost is tried again later; Refused ends the sender
    // for this run.
    enum class Outcome { Sent, Lost, Refused };

    // left: how many of the rows found waiting are not sent.
    Outcome TrySending(QSqlDatabase& server, bool& checked, std::string& reason, int& left)
    {
        {
            const std::lock_guard lock(mutex_);
            // Returned unchanged if the server cannot be opened or its table not checked, so
            // SendWaiting puts the old count back.
            left = waiting_;  // as far as known, until the spool is read
            waiting_ = 0;
        }
        if (!server.isOpen() && !server.open()) {
            reason = Reason(server.lastError());
            return IsRefusal(reason) ? Outcome::Refused : Outcome::Lost;
        }
        if (!checked) {
            bool transient = false;
            if (!CheckTable(server, reason, transient)) {
                return transient ? Outcome::Lost : Outcome::Refused;
            }
            // Stays true over later reconnections: the table is checked until it passes once, then
            // no more in this run.
            checked = true;
        }
        const QSqlDatabase spool = QSqlDatabase::database(name_ + "-send", false);
        // Read whole first: a read left open would keep this connection from
        // writing after the other has.
        std::vector<QVariantList> rows;
        {
            QSqlQuery waiting(spool);
            waiting.setForwardOnly(true);
            waiting.prepare(QString("SELECT seq, %1 FROM spool WHERE destination = ? AND sent = 0 ORDER BY seq")
                                .arg(kSpoolColumns));
            waiting.addBindValue(QString::fromStdString(target_.destination));
            {
                // Those appended from here on are not among the rows read.
                const std::lock_guard lock(mutex_);
                appendedSince_ = 0;
            }
            // A failing spool counts as Refused as well, because a new connection to the server
            // would not mend it.
            if (!waiting.exec()) {
                reason = "the spool " + Text(spool_) + " cannot be read: " + Reason(waiting.lastError());
                return Outcome::Refused;
            }
            while (waiting.next()) {
                QVariantList& row = rows.emplace_back();
                // Eleven values: seq at 0, then the ten of kSpoolColumns at 1 to 10.
                for (int column = 0; column <= 10; ++column) {
                    row.push_back(waiting.value(column));
                }
            }
        }
        QSqlQuery insert(server);
        // The spool holds id, time and values as text; the casts give them the types of the
        // server's columns.
        insert.prepare("INSERT INTO commissioning (id, time, station, port, unit, result, message, serial, \"values\", "
                       "tool_version) VALUES (CAST(? AS uuid), CAST(? AS timestamptz), ?, ?, ?, ?, ?, ?, "
                       "CAST(? AS jsonb), ?) ON CONFLICT (id) DO NOTHING");
        // Set before anything can fail on the server, so every failure from here on reports the
        // whole batch as waiting. It becomes 0 only after the marking is committed.
        left = static_cast<int>(rows.size());
        if (rows.empty()) {
            return Outcome::Sent;
        }
        const auto serverFailed = [&](const QSqlError& error) {
            // The reason is taken before the rollback, which could replace the connection's last
            // error.
            reason = Reason(error);
            server.rollback();
            return IsTransient(error) ? Outcome::Lost : Outcome::Refused;
        };
        // One transaction for what waits: one commit, and all or none.
        if (!server.transaction()) {
            return serverFailed(server.lastError());
        }
        for (const QVariantList& row : rows) {
            for (int column = 1; column <= 10; ++column) {
                // Moved by one because seq stays behind: row[1], the id, goes to place 0 and
                // row[10], the tool's version, to place 9.
                insert.bindValue(column - 1, row[column]);
            }
            if (!insert.exec()) {
                return serverFailed(insert.lastError());
            }
        }
        if (!server.commit()) {
            return serverFailed(server.lastError());
        }
        // Marked sent only once the server has committed them: a row sent
        // again after a crash in between is taken once.
        QSqlDatabase marking = spool;
        // A copied handle means the same connection; the copy is there because starting a
        // transaction needs one that is not const.
        QSqlQuery sent(marking);
        sent.prepare("UPDATE spool SET sent = 1 WHERE seq = ?");
        // The first failure stops the loop, and the rollback below leaves the whole batch
        // unmarked. It is then sent again by a later run, and the ids keep it from being stored
        // twice.
        bool marked = marking.transaction();
        for (std::size_t i = 0; marked && i < rows.size(); ++i) {
            sent.bindValue(0, rows[i][0]);
            marked = sent.exec();
        }
        if (!marked || !marking.commit()) {
            reason = "the spool " + Text(spool_) + " cannot be written: " +
                     Reason(sent.lastError().isValid() ? sent.lastError() : marking.lastError());
            marking.rollback();
            return Outcome::Refused;
        }
        left = 0;
        return Outcome::Sent;
    }

    // Creates the table when missing; refuses one of another shape or
    // version, and a login that may not insert into it.
    static bool CheckTable(QSqlDatabase& server, std::string& reason, bool& transient)
    {
        QSqlQuery query(server);
        // Fills in both results and returns false, so a caller can return it directly. The
        // refusals further down leave transient as the caller set it, false.
        const auto failed = [&](QSqlQuery& failing) {
            transient = IsTransient(failing.lastError());
            reason = Reason(failing.lastError());
            return false;
        };
        // to_regclass gives null for a missing table where a plain cast to regclass would raise an
        // error.
        if (!query.exec("SELECT to_regclass('commissioning') IS NOT NULL") || !query.next()) {
            return failed(query);
        }
        if (!query.value(0).toBool()) {
            if (!server.transaction()) {
                reason = Reason(server.lastError());
                return false;
            }
            for (const char* statement : kCreateTable) {
                if (!query.exec(statement)) {
                    failed(query);
                    server.rollback();
                    return false;
                }
            }
            // Put into the text because COMMENT takes no bound parameters; the constant therefore
            // must not contain a single quote. It is part of the same transaction, so a table is
            // not left without its version.
            if (!query.exec(QString("COMMENT ON TABLE commissioning IS '%1'").arg(kTableComment)) ||
                !server.commit()) {
                failed(query);
                server.rollback();
                return false;
            }
        }
        // A table just created goes through the same checks as one found.
        if (!query.exec("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = "
                        "'commissioning' AND table_schema = current_schema() ORDER BY ordinal_position")) {
            return failed(query);
        }
        std::vector<std::pair<QString, QString>> found;
        while (query.next()) {
            found.emplace_back(query.value(0).toString(), query.value(1).toString());
        }
        if (!query.exec("SELECT obj_description('commissioning'::regclass, 'pg_class'), "
                        "has_table_privilege('commissioning', 'INSERT')") ||
            !query.next()) {
            return failed(query);
        }
        if (found != TableColumns() || query.value(0).toString() != kTableComment) {
            // An extra column, another order or a different comment is enough. A table with no
            // comment is reported as "no version".
            reason = "its table commissioning has another shape than this version's (" +
                     Text(query.value(0).toString().isEmpty() ? "no version" : query.value(0).toString()) +
                     "); its rows are not mixed with others";
            return false;
        }
        if (!query.value(1).toBool()) {
            reason = "the login may not insert into the table commissioning";
            return false;
        }
        return true;
    }

    int CountWaiting(const QSqlDatabase& spool) const
    {
        // Includes rows of earlier runs, but only those for this exact destination.
        QSqlQuery query(spool);
        query.prepare("SELECT count(*) FROM spool WHERE destination = ? AND sent = 0");
        query.addBindValue(QString::fromStdString(target_.destination));
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }

    const DatabaseTarget target_;
    const QString spool_;
    // Owned; closing it gives up the spool.
    const int lock_;  // held for the run: one station per spool
    const std::string station_;
    const std::chrono::milliseconds retry_;
    const bool lastTry_;
    // Contains the object's address, because connection names are shared by the whole process and
    // must differ between records.
    const QString name_;  // of this record's connections

    // Guards the members from here to appendedSince_. Those above are const and are read without
    // it.
    std::mutex mutex_;
    std::condition_variable woken_;
    std::condition_variable tried_;
    bool wake_ = false;
    // Set by Stop or by a refusal and not cleared again.
    bool stopping_ = false;
    bool firstTry_ = false;
    // Why the last pass lost the server; cleared by the next one that gets through.
    std::optional<std::string> unreached_;
    // Once set it stays, since the sender ends with it.
    std::optional<std::string> refused_;
    bool refusalTold_ = false;
    std::optional<std::string> startNote_;  // the server not reached at the start
    // The spool's rows not sent, as of the sender's last pass, and those
    // appended since.
    int waiting_ = 0;
    int appendedSince_ = 0;
    std::thread sender_;
};

// One run per spool: a second station on the same machine is told to name its own.
int LockSpool(const QString& path, std::string& error)
{
    const QFileInfo info(path);
    // Succeeds as well when the folder is already there.
    if (!QDir().mkpath(info.absolutePath())) {
        error = "the spool's folder " + Text(info.absolutePath()) + " cannot be made";
        return -1;
    }
    // Creates the file before SQLite does, so a new spool is readable by its owner alone; SQLite
    // takes an empty file for a new database. O_CLOEXEC keeps a started program from inheriting
    // the descriptor and holding the lock on.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        error = "the spool " + Text(path) + " cannot be opened: " + std::strerror(errno);
        return -1;
    }
    // Does not wait for the other holder but fails at once. The lock lasts until the descriptor is
    // closed, also when the process ends without cleaning up.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = "the spool " + Text(path) + " is in use by another station: give each its own --spool FILE";
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<DatabaseTarget> ParseDatabaseUri(const std::string& uri, std::string& error)
{
    const QUrl url(QString::fromStdString(uri), QUrl::StrictMode);
    // Never echoed: it may hold the password.
    // A client key's password (sslpassword) is one too.
    const QList<std::pair<QString, QString>> parameters = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    const bool passwordGiven = std::any_of(parameters.begin(), parameters.end(), [](const auto& parameter) {
        return parameter.first.contains("password", Qt::CaseInsensitive);
    });
    if (url.userInfo().contains(':') || passwordGiven) {
        error = "a database URI takes no password: give it in ~/.pgpass or PGPASSWORD";
        return std::nullopt;
    }
    // One host only: a list with commas is turned down, and so is a fragment.
    if (!url.isValid() || !IsDatabaseUri(uri) || url.host().contains(',') || !url.fragment().isEmpty()) {
        error = "--record takes postgresql://USER@HOST[:PORT]/DB[?sslmode=...], not '" + uri + "'";
        return std::nullopt;
    }
    DatabaseTarget target;
    target.host = Text(url.host());
    // Minus one if the URI names no port, which Qt also uses for the driver's default.
    target.port = url.port();
    target.user = Text(url.userName());
    target.database = Text(url.path().mid(1));
    // The URI as given is the key of the spool's rows. The same server written in another way is
    // another destination, and rows waiting under the first are not sent to it.
    target.destination = uri;
    target.connectTimeout = kDefaultConnectTimeout;
    for (const auto& [key, value] : parameters) {
        const std::string name = Text(key);
        // ConnectOptions joins the options with ';', so a value holding one would be split, and it
        // writes the names without quotes, so they are kept to small letters and underscores.
        if (value.contains(';') || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) {
            error = "the database URI's parameter '" + name + "' cannot be passed on";
            return std::nullopt;
        }
        // Kept out of the options, because ConnectOptions writes it itself and derives
        // tcp_user_timeout from it: 5 seconds become 5000 milliseconds. Zero and text that is no
        // number are turned down.
        if (name == "connect_timeout") {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 1 || seconds > kLongestConnectTimeout.count()) {
                error = "the database URI's connect_timeout takes 1 to 60 seconds";
                return std::nullopt;
            }
            target.connectTimeout = std::chrono::seconds(seconds);
            continue;
        }
        target.options.emplace_back(name, Text(value));
    }
    return target;
}

std::string DefaultSpoolPath()
{
    return Text(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/record-spool.sqlite");
}

// Returns either a running record or null with failure set. The steps go from the cheapest to the
// slowest, and the spool is locked before SQLite touches it.
std::unique_ptr<RecordSink> OpenDatabaseRecord(const DatabaseRecordOptions& options, std::optional<Failure>& failure)
{
    failure.reset();
    std::string error;
    std::optional<DatabaseTarget> target = ParseDatabaseUri(options.uri, error);
    if (!target) {
        failure = Failure{ExitCode::Usage, error};
        return nullptr;
    }
    const QString spool = QString::fromStdString(options.spool.value_or(DefaultSpoolPath()));
    const int lock = LockSpool(spool, error);
    if (lock < 0) {
        failure = Failure{ExitCode::InvalidInput, error};
        return nullptr;
    }
    {
        // The descriptor's number makes the name unique among spools open at the time. The
        // connection serves only to create the table; the record's threads make their own.
        const QString name = QString("corvanta-spool-open-%1").arg(lock);
        {
            const bool opened = OpenSqlite(name, spool, error);
            QSqlQuery query(QSqlDatabase::database(name, false));
            if (!opened || !query.exec(kCreateSpool)) {
                if (opened) {
                    error = "the spool " + Text(spool) + " cannot be used: " + Reason(query.lastError());
                }
                failure = Failure{ExitCode::InvalidInput, error};
            }
        }
        // After the inner block, so the query is gone, and before the lock's descriptor is closed
        // on failure.
        QSqlDatabase::removeDatabase(name);
        if (failure) {
            ::close(lock);
            return nullptr;
        }
    }
    // From here the record owns the lock, so the failure path below does not close it.
    auto record = std::make_unique<DatabaseRecord>(
        std::move(*target), spool, lock, options.station.value_or(Text(QSysInfo::machineHostName())), options.retry,
        options.lastTry);
    failure = record->Start();
    if (failure) {
        // Destroying the record on return closes its lock; rows already in the spool stay there.
        return nullptr;
    }
    return record;
}

}  // namespace corvanta::cli
