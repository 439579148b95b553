#pragma once
// Writing values to units and verifying them: one unit (save), or unit after
// unit on one line (save --each), with what happens reported as events.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "serial/SerialPort.h"
#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

// Where a unit answers: its line and the address the tool's requests go to.
struct UnitLine {
    LineSettings settings;
    std::uint8_t address = 0;
    bool operator==(const UnitLine&) const = default;
};
// "38400 odd, address 7"
std::string LineText(const UnitLine& line);

enum class UnitResult : std::uint8_t { Done, Failed, AlreadyConfigured };
// "done", "failed", "already configured". Inline: the database module has
// it without the flows.
inline const char* UnitResultName(UnitResult result)
{
    // By UnitResult.
    constexpr const char* kNames[] = {"done", "failed", "already configured"};
    return kNames[static_cast<std::size_t>(result)];
}

// What happens to the units on one line; called on the line's own thread.
class UnitEvents {
public:
    virtual ~UnitEvents() = default;
    virtual void Note(const std::string& text) = 0;
    virtual void Waiting(int unit) = 0;
    virtual void Writing(int unit) = 0;
    virtual void Verifying(int unit) = 0;
    // A unit answered: it is written (or found configured) only once this
    // ends, and a failure it ends with ends the line. None waits by default.
    virtual Task<std::optional<Failure>> Found(int /*unit*/) { co_return std::nullopt; }
    // report: the changes, a line each; values: as read back (as found, for
    // a unit already configured; none for a failed one). False ends the
    // line: the result could not be kept (stop says why).
    virtual Task<bool> Finished(int unit, UnitResult result, std::string report, std::string message, Values values,
                                std::optional<Failure>& stop) = 0;
    virtual void Unplug(int unit) = 0;
    // The line's port failed or could not be opened (reason), and the line
    // waits for it; said again when the reason changes.
    virtual void PortDown(const std::string& reason) = 0;
    // The port is open again after PortDown.
    virtual void PortBack() = 0;
};

// How a line takes the loss of its port.
struct PortLoss {
    // Whether the line waits for its port to come back instead of ending:
    // the port is tried again every reopenEvery until it opens or the line
    // is stopped.
    bool waitForPort = false;
    std::chrono::milliseconds reopenEvery{1000};
};

// A failure after a save or preset went out: whether it was acknowledged,
// and that the values are not verified.
Failure Unverified(const char* what, bool acknowledged, Failure failure);
// The failure of a save or preset request: unverified when its frame went
// out and the device did not refuse it (a refusal is an answer).
Failure AfterRequest(const char* what, const Exchange& exchange);

// Reads the unit, writes the changes over its values, reads back and
// compares; the report of changes goes to standard output.
Task<std::optional<Failure>> ApplyOnce(EncoderLine& line, Values changes);

// Units one after another on the line until it is interrupted or fails: each
// waited for, written and verified (or found already configured), then
// waited for to be gone (goneAfter without an answer). Each unit's result
// goes to events; returns what ended the line: an interrupt, the port
// failing or not opening (unless portLoss waits for it), the polls ended
// (EncoderLine::EndPolls), a result that could not be kept.
Task<std::optional<Failure>> CommissionLine(EncoderLine& line, Values changes, std::chrono::milliseconds goneAfter,
                                            PortLoss portLoss, UnitEvents& events);

}  // namespace corvanta::cli
