#pragma once
// The factory record: every unit's row in a PostgreSQL database, through Qt
// SQL's driver. A row is first committed to a local spool (SQLite), then sent
// from a thread of its own, so a server that is down or slow never holds a
// line up; what the server has not committed stays in the spool for the next
// run. The password never passes through this program: libpq takes it from
// ~/.pgpass or PGPASSWORD.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/cli/Failure.h"
#include "tools/cli/RecordSink.h"

namespace corvanta::cli {

// A libpq connection URI taken apart for the driver.
struct DatabaseTarget {
    std::string host;  // empty: libpq's default
    int port = -1;     // -1: libpq's default
    std::string user;
    std::string database;
    // The URI's parameters (sslmode and the like), passed on as they are.
    std::vector<std::pair<std::string, std::string>> options;
    std::chrono::seconds connectTimeout{5};
    // The URI as given, which holds no password: where a spooled row goes.
    std::string destination;
};

// The longest connect_timeout taken, and the one used when none is given.
inline constexpr std::chrono::seconds kLongestConnectTimeout{60};
inline constexpr std::chrono::seconds kDefaultConnectTimeout{5};

// The URI's parts, or why it is refused: a password in it, a parameter
// this program cannot pass on, a connect_timeout beyond 1 to 60 s.
std::optional<DatabaseTarget> ParseDatabaseUri(const std::string& uri, std::string& error);

// The spool in the user's data folder.
std::string DefaultSpoolPath();

// Opens the spool and tries the server once. A server reached that refuses
// the login, lacks the rights or holds a table of another shape is refused
// (exit 7, with the server's reason); a URI with a password is refused
// (exit 2); a server not reached is noted, and the rows are spooled
// meanwhile. Rows spooled for the same destination by an earlier run go
// first.
std::unique_ptr<RecordSink> OpenDatabaseRecord(const DatabaseRecordOptions& options,
                                               std::optional<Failure>& failure);

}  // namespace corvanta::cli
