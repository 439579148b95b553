/*
 * Runs a private PostgreSQL cluster through the server's own command line programs. Create has to
 * come first: it finds the programs, writes the password file, picks the port and runs initdb, and
 * the other methods build their command lines from what it leaves in the members. Those commands
 * go through Run, whose string holds the error text on failure and the program's output on
 * success. running_ tells Stop, and through it the destructor, whether there is a server to take
 * down.
 */
#include "tests/cli/PostgresServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanta::test {

namespace {

// A port nothing listens on now, on the loopback.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname
    // then tells which. If either call fails, 0 is returned.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// The newest installed server's programs.
QString ServerPrograms()
{
    const QDir versions("/usr/lib/postgresql");
    QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // By number, since by name "10" would come before "9".
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    // From the newest down; a version folder without pg_ctl is passed over.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString bin = versions.filePath(*it + "/bin");
        if (QFile::exists(bin + "/pg_ctl")) {
            return bin;
        }
    }
    return {};
}

// Who runs the server: the server refuses to run as root.
const passwd* Owner() { return ::geteuid() == 0 ? ::getpwnam("postgres") : nullptr; }

}  // namespace

// The folder is a member and is removed after this body, so the server is stopped before its files
// go.
PostgresServer::~PostgresServer()
{
    std::string error;
    Stop(error);
}

bool PostgresServer::Run(const QString& program, const QStringList& arguments, std::string& error, bool asOwner)
{
    QProcess process;
    QStringList line = arguments;
    QString command = bin_ + "/" + program;
    if (asOwner && Owner() != nullptr) {
        // As root the command is handed to runuser, which switches to the server's user.
        line = QStringList{"-u", Owner()->pw_name, "--", command} + arguments;
        command = "runuser";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql takes the password from here. The missing password file keeps the logins of whoever
    // runs the tests out of it.
    environment.insert("PGPASSWORD", kAdminPassword);
    environment.insert("PGPASSFILE", "/nonexistent");
    environment.insert("LC_ALL", "C.UTF-8");
    process.setProcessEnvironment(environment);
    process.start(command, line);
    // Covers a program that did not start, took over 60 s, crashed or returned an error.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = (program + " failed: ").toStdString() + process.readAllStandardError().toStdString() +
                process.readAllStandardOutput().toStdString();
        return false;
    }
    // Sql hands these out as its rows, so a filled string is no sign of failure; go by the return
    // value.
    error = process.readAllStandardOutput().toStdString();
    return true;
}

bool PostgresServer::Create(std::string& error)
{
    bin_ = ServerPrograms();
    if (bin_.isEmpty() || !dir_.isValid()) {
        error = "no PostgreSQL server installed (Debian's postgresql package), or no temporary folder";
        return false;
    }
    const QString password = dir_.filePath("password");
    QFile file(password);
    if (!file.open(QIODevice::WriteOnly) || file.write(kAdminPassword) < 0) {
        error = "cannot write the password file";
        return false;
    }
    // Flushes the password to disk before initdb reads it.
    file.close();
    // The temporary folder is open to its owner alone, so the server's user could not work in it
    // otherwise.
    if (const passwd* owner = Owner()) {
        for (const QString& path : {dir_.path(), password}) {
            if (::chown(QFile::encodeName(path).constData(), owner->pw_uid, owner->pw_gid) != 0) {
                error = "cannot give the folder to the server's user";
                return false;
            }
        }
    }
    port_ = FreePort();
    return Run("initdb", {"-D", dir_.filePath("data"), "-U", kAdmin, "--pwfile", password, "--auth=scram-sha-256",
                          "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
               error) &&
           Start(error);
}

bool PostgresServer::Start(std::string& error)
{
    // The socket file goes into the test's own folder, away from those of an installed server.
    const QString options = QString("-c listen_addresses=127.0.0.1 -p %1 -k %2 -c fsync=off").arg(port_).arg(dir_.path());
    running_ = Run("pg_ctl", {"-D", dir_.filePath("data"), "-l", dir_.filePath("log"), "-w", "-t", "60", "-o", options,
                              "start"},
                   error);
    return running_;
}

bool PostgresServer::Stop(std::string& error)
{
    if (!running_) {
        return true;
    }
    // A failed stop leaves running_ set, so the destructor tries again.
    running_ = !Run("pg_ctl", {"-D", dir_.filePath("data"), "-w", "-t", "60", "-m", "fast", "stop"}, error);
    return !running_;
}

bool PostgresServer::Sql(const QString& database, const QString& sql, std::string& out)
{
    // -X skips the user's psqlrc, and -q -A -t leave the bare rows.
    return Run("psql", {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", QString::number(port_),
                        "-U", kAdmin, "-d", database, "-c", sql},
               out, false);
}

std::string PostgresServer::Query(const QString& database, const QString& sql)
{
    std::string out;
    EXPECT_TRUE(Sql(database, sql, out)) << out;
    // psql ends its rows with a line feed; without it "1\n" compares equal to "1".
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string PostgresServer::Uri(const std::string& user, const std::string& database) const
{
    return "postgresql://" + user + "@127.0.0.1:" + std::to_string(port_) + "/" + database + "?connect_timeout=2";
}

}  // namespace corvanta::test
