// The module that carries the database record (see DatabaseRecordModule.h).

#include "tools/cli/DatabaseRecordModule.h"

#include <QtGlobal>

#include "tools/cli/DatabaseRecord.h"

extern "C" Q_DECL_EXPORT corvanta::cli::RecordSink* corvanta_open_database_record(
    const corvanta::cli::DatabaseRecordOptions& options, std::optional<corvanta::cli::Failure>& failure)
{
    return corvanta::cli::OpenDatabaseRecord(options, failure).release();
}

namespace {

// The loader calls it through this type: it must fit.
[[maybe_unused]] constexpr corvanta::cli::DatabaseRecordFactory kFactory = &corvanta_open_database_record;

}  // namespace
