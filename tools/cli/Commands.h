#pragma once
// The subcommands: each writes its data to standard output, its diagnostics
// to standard error, and returns the exit code.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"
#include "tools/cli/Output.h"
#include "tools/cli/Station.h"

namespace corvanta::cli {

// Each Run* runs its flow on the application's event loop. The flows run on
// any LineEnvironment, so tests drive them on virtual time.
Task<ExitCode> Read(LineEnvironment& environment, LineOptions options, bool json);
Task<ExitCode> Save(LineEnvironment& environment, LineOptions options, Values changes);
Task<ExitCode> Preset(LineEnvironment& environment, LineOptions options, std::int64_t value);
Task<ExitCode> Scan(LineEnvironment& environment, LineOptions options, std::vector<std::string> ports, bool json);
Task<ExitCode> Watch(LineEnvironment& environment, LineOptions options, std::optional<long long> count);

ExitCode RunPorts(bool json);
ExitCode RunRead(const LineOptions& options, bool json);
// file, or else assignments; each: commissioning, one unit after another.
// With each: commissioning, one unit after another on each of its ports.
ExitCode RunSave(const LineOptions& options, const std::optional<QString>& file, const QStringList& assignments,
                 const std::optional<EachOptions>& each);
ExitCode RunPreset(const LineOptions& options, const QString& value);
// Finds the units on the ports whatever their line settings: every baud rate
// and parity the encoder offers, at address 0.
ExitCode RunScan(const LineOptions& options, const std::vector<std::string>& ports, bool json);
// count: stop after that many answers; none runs until interrupted.
ExitCode RunWatch(const LineOptions& options, std::optional<long long> count);

}  // namespace corvanta::cli
