#pragma once
// A commissioning station: save FILE --each on every given port at once, in
// one process. Each line runs on its own thread with its own units; a unit
// that fails on one line does not stop the others. The stop signals end all
// lines; the summary comes per port and in total.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

struct EachOptions {
    std::vector<std::string> ports;  // COMn or device paths, at least one
    // A unit counts as unplugged after this long without an answer.
    std::chrono::milliseconds goneAfter{1000};
    // Where to append a row per unit (--record): a CSV file, a database's
    // URI, or one of each.
    std::vector<std::string> records;
    // The database record's local spool (--spool), when not the default.
    std::optional<std::string> spool;
    // The station's name in the database (--station), when not the host's.
    std::optional<std::string> station;
};

// On a terminal, one status line per port updated in place, each cut to the
// terminal's width; piped, one line per event (a single port keeps the plain
// one-line-per-unit report). With several ports a line whose port is lost
// waits for it while the others go on; a single one ends with it. Once the
// output fails no unit is begun. Exit 0 when no unit failed, 9 when one did
// or is not on record, 10 when the output failed, 3 when a port was still
// lost at the end.
ExitCode RunStation(const LineOptions& line, const EachOptions& each, const Values& changes);

struct DatabaseRecordOptions;
// Sends what waits in a database record's spool: exit 0 when all went, 3
// when the server cannot be reached, 7 when it refuses.
ExitCode RunUpload(const DatabaseRecordOptions& options);

class RecordSink;
// The station's flow on any LineEnvironment, its records (if any) open.
Task<ExitCode> Station(LineEnvironment& environment, LineOptions options, EachOptions each, Values changes,
                       std::vector<RecordSink*> records);

}  // namespace corvanta::cli
