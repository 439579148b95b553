#pragma once
// The database record comes in a module of its own, which the command line
// loads the first time a database --record is given: a run without one
// never loads Qt SQL, its drivers and libpq.

#include <optional>

#include "tools/cli/Failure.h"
#include "tools/cli/RecordSink.h"

namespace corvanta::cli {

// What the module exports: the record opened, for the caller to own, or
// nullptr with failure set.
using DatabaseRecordFactory = RecordSink* (*)(const DatabaseRecordOptions& options, std::optional<Failure>& failure);
inline constexpr const char* kDatabaseRecordFactoryName = "corvanta_open_database_record";

}  // namespace corvanta::cli
