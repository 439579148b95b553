#include "tools/cli/RecordWriter.h"

namespace corvanta::cli {

Task<Recorded> RecordUnit(RecordWriter& writer, RecordRow row)
{
    const UnitResult result = row.result;
    const std::string message = row.message;
    Recorded recorded{result, message, std::nullopt, {}};
    Step<Appended> append = writer.Append(std::move(row));
    const Appended appended = co_await append;
    recorded.news = appended.news;
    if (!appended.error.empty() && appended.why == AppendError::NotLocked) {
        // The line goes on.
        recorded.shown = UnitResult::Failed;
        recorded.said = (result == UnitResult::Failed ? message + "; " : std::string(UnitResultName(result)) + ", but ") +
                        "its row is not recorded: " + appended.error;
    } else if (!appended.error.empty()) {
        recorded.stop = Failure{ExitCode::Output, "the record could not be written: " + appended.error};
    }
    co_return recorded;
}

}  // namespace corvanta::cli
