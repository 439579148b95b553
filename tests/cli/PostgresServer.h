#pragma once
// A PostgreSQL server of the test's own: a cluster made with initdb in a
// temporary folder, run by pg_ctl as an unprivileged user, on 127.0.0.1 at a
// free port, with password logins only. Stopped and removed at the end.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace corvanta::test {

class PostgresServer {
public:
    // The administrator's login.
    static constexpr const char* kAdmin = "admin";
    static constexpr const char* kAdminPassword = "admin-Pw'1";

    PostgresServer() = default;
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;
    ~PostgresServer();

    // Makes the cluster and starts it; false with why when it could not.
    bool Create(std::string& error);
    bool Start(std::string& error);
    bool Stop(std::string& error);

    // Runs SQL as the administrator in database; its rows, fields split by
    // '|', one row a line. False with psql's words on failure.
    bool Sql(const QString& database, const QString& sql, std::string& out);
    // As Sql, failing the running test on an error.
    std::string Query(const QString& database, const QString& sql);

    int port() const { return port_; }
    // postgresql://USER@127.0.0.1:PORT/DB?connect_timeout=2
    std::string Uri(const std::string& user, const std::string& database) const;

private:
    bool Run(const QString& program, const QStringList& arguments, std::string& error, bool asOwner = true);

    QTemporaryDir dir_;
    QString bin_;
    int port_ = 0;
    bool running_ = false;
};

}  // namespace corvanta::test
