#pragma once
// The subcommands: each writes its data to standard output, its diagnostics
// to standard error, and returns the exit code.

#include <QString>
#include <QStringList>

#include <optional>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

// Prints "corvanta-cli: message" on standard error and returns its code.
ExitCode Report(const Failure& failure);

ExitCode RunPorts(bool json);
ExitCode RunRead(const LineOptions& options, bool json);
// file, or else assignments; each: commissioning, one unit after another.
ExitCode RunSave(const LineOptions& options, const std::optional<QString>& file, const QStringList& assignments,
                 bool each);
ExitCode RunPreset(const LineOptions& options, const QString& value);
// count: stop after that many answers; none runs until interrupted.
ExitCode RunWatch(const LineOptions& options, std::optional<long long> count);

}  // namespace corvanta::cli
