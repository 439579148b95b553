#include "tools/cli/Commission.h"

#include <string>
#include <vector>

#include "tools/cli/Output.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {

// "38400 odd"
std::string SettingsText(const LineSettings& settings)
{
    return std::to_string(settings.baudRate) + " " + std::string(ParityName(settings.parity));
}

// The line a unit holding these registers answers on.
UnitLine UnitLineOf(const Values& values, const UnitLine& asked)
{
    UnitLine line = asked;
    if (const auto baud = values.find(BaudParameter().firstRegister); baud != values.end()) {
        line.settings.baudRate = SettingOfCode(kBaudRateItems, baud->second).value_or(line.settings.baudRate);
    }
    if (const auto parity = values.find(ParityParameter().firstRegister); parity != values.end()) {
        line.settings.parity = SettingOfCode(kParityItems, parity->second).value_or(line.settings.parity);
    }
    // Requests to address 0 reach the unit whatever its own; those to its
    // own address follow it.
    if (const auto address = values.find(AddressParameter().firstRegister);
        address != values.end() && asked.address != 0) {
        line.address = static_cast<std::uint8_t>(address->second);
    }
    return line;
}

// The values a save writes, over those the device holds now.
Values Merge(const Values& current, const Values& changes)
{
    Values merged;
    for (const auto& [reg, value] : current) {
        if (IsWrittenBySave(ParameterAt(reg))) {
            merged[reg] = value;
        }
    }
    for (const auto& [reg, value] : changes) {
        merged[reg] = value;
    }
    return merged;
}

// Whether merged writes another baud rate or parity than the unit holds
// (or one it could not be read to hold).
bool MovesTheLine(const Values& current, const Values& merged)
{
    for (const Parameter* parameter : {&BaudParameter(), &ParityParameter()}) {
        const auto written = merged.find(parameter->firstRegister);
        const auto held = current.find(parameter->firstRegister);
        if (written != merged.end() && (held == current.end() || held->second != written->second)) {
            return true;
        }
    }
    return false;
}

// Every key a save writes is among these.
bool CoversTheSave(const Values& values)
{
    for (const Parameter& parameter : Parameters()) {
        if (IsWrittenBySave(parameter) && !values.contains(parameter.firstRegister)) {
            return false;
        }
    }
    return true;
}

// Reads the configuration where the unit answers now: first where it should
// answer after the save, then where it answered before (a unit that applies
// new line settings only at its next restart). Through a gateway only the
// unit id can follow the unit: the gateway's line stays where it is.
Task<Exchange> ReadBack(EncoderLine& line, UnitLine before, UnitLine after, std::string& report)
{
    if (after == before) {
        Exchange read = co_await line.ReadConfiguration();
        co_return read;
    }
    const bool gatewayLeft = line.ThroughGateway() && after.settings != before.settings;
    std::vector<UnitLine> candidates{line.ThroughGateway() ? UnitLine{before.settings, after.address} : after};
    if (candidates.front() != before) {
        candidates.push_back(before);
    }
    Exchange read;
    for (const UnitLine& candidate : candidates) {
        std::optional<Failure> opened = co_await line.Reopen(candidate.settings, candidate.address);
        if (opened) {
            co_return Exchange{std::move(opened), {}, {}, false};
        }
        read = co_await line.ReadConfiguration();
        if (!read.failure) {
            report += "the unit answers at " + LineText(candidate) +
                      (candidate == after ? " now\n" : " still; it takes the new line settings at its next restart\n");
            co_return read;
        }
        if (read.failure->code != ExitCode::NoAnswer) {
            co_return read;
        }
    }
    read.failure->message += gatewayLeft ? "; the gateway reaches the unit again once its line is at " +
                                               SettingsText(after.settings)
                                         : " at " + LineText(after) + " or " + LineText(before);
    co_return read;
}

}  // namespace

// A failure after the request went out: what reached the device, and what
// the technician should do.
Failure Unverified(const char* what, bool acknowledged, Failure failure)
{
    failure.message = std::string("the ") + what + " was sent " +
                      (acknowledged ? "and acknowledged" : "but not acknowledged") +
                      ", and is not verified; read the unit again (" + failure.message + ")";
    return failure;
}

// A failure of the request itself: unverified when the frame went out and
// the device did not refuse it.
Failure AfterRequest(const char* what, const Exchange& exchange)
{
    if (!exchange.sent || exchange.failure->code == ExitCode::Refused) {
        return *exchange.failure;
    }
    return Unverified(what, false, *exchange.failure);
}

// Writes, then reads back and compares every parameter the save wrote.
Task<std::optional<Failure>> Apply(EncoderLine& line, const Values& current, const Values& changes, int unit,
                                   UnitEvents& events, std::string& report, Values& verified)
{
    const Values merged = Merge(current, changes);
    UnitLine before{line.settings(), line.address()};
    if (line.ThroughGateway()) {
        // The unit is where the gateway's line is; its own registers say where that is.
        before.settings = UnitLineOf(current, before).settings;
    }
    const UnitLine after = UnitLineOf(merged, before);
    const bool leavesTheGateway = line.ThroughGateway() && MovesTheLine(current, merged);
    if (leavesTheGateway && !line.options().gatewayWillBeReset) {
        co_return Failure{ExitCode::InvalidInput,
                          "this save changes the unit's baud rate or parity to " + SettingsText(after.settings) +
                              ", where the gateway's line no longer reaches it; nothing was written "
                              "(--gateway-will-be-reset: the gateway's line will be set to it)"};
    }
    for (const auto& [reg, value] : merged) {
        const Parameter& parameter = ParameterAt(reg);
        if (const auto now = current.find(reg); now != current.end() && now->second != value) {
            report += std::string(parameter.key) + ": " + ValueText(parameter, now->second) + " -> " +
                      ValueText(parameter, value) + "\n";
        }
    }
    if (const auto dac = current.find(DacParameter().firstRegister); dac != current.end() && dac->second != 0) {
        report += std::string(DacParameter().key) + ": " + ValueText(DacParameter(), dac->second) + " -> " +
                  ValueText(DacParameter(), 0) + " (a save always writes 0 to register 8)\n";
    }
    if (leavesTheGateway) {
        events.Note("this save moves the unit from " + LineText(before) + " to " + LineText(after) +
                    "; set the gateway's line to " + SettingsText(after.settings) +
                    ": until then the read-back reaches only a unit that takes it at its next restart");
    } else if (after != before) {
        events.Note("this save moves the unit from " + LineText(before) + " to " + LineText(after) +
                    "; its read-back follows it");
    }
    events.Writing(unit);
    const Exchange saved = co_await line.Save(merged);
    if (saved.failure) {
        co_return AfterRequest("save", saved);
    }
    events.Verifying(unit);
    const Exchange readBack = co_await ReadBack(line, before, after, report);
    if (readBack.failure) {
        co_return Unverified("save", true, *readBack.failure);
    }
    verified = readBack.values;
    std::string differences;
    for (const auto& [reg, value] : merged) {
        const Parameter& parameter = ParameterAt(reg);
        const std::int64_t now = readBack.values.at(reg);
        if (now != value) {
            differences += (differences.empty() ? "" : "; ") + std::string(parameter.key) + " written " +
                           ValueText(parameter, value) + ", reads " + ValueText(parameter, now);
        }
    }
    if (!differences.empty()) {
        co_return Failure{ExitCode::Mismatch,
                          "the device acknowledged the save but reads back differently: " + differences};
    }
    co_return std::nullopt;
}

// The unit's configuration before a save; an answer that cannot be decoded
// does not stop a save that gives every key itself.
std::optional<Failure> CurrentValues(const Exchange& read, const Values& changes, UnitEvents& events, Values& current)
{
    if (!read.failure) {
        current = read.values;
        return std::nullopt;
    }
    if (read.failure->code == ExitCode::OutOfRange && CoversTheSave(changes)) {
        events.Note("the unit's configuration cannot be decoded (" + read.failure->message +
                    "); every key a save writes is given, so it is written without it");
        current.clear();
        return std::nullopt;
    }
    return read.failure;
}

namespace {

// One save from the command line: its diagnostics go straight to standard error.
class ConsoleNotes final : public UnitEvents {
public:
    void Note(const std::string& text) override { cli::Note(text); }
    void Waiting(int) override {}
    void Writing(int) override {}
    void Verifying(int) override {}
    Task<bool> Finished(int, UnitResult, std::string, std::string, Values, std::optional<Failure>&) override
    {
        co_return true;
    }
    void Unplug(int) override {}
    void PortDown(const std::string&) override {}
    void PortBack() override {}
};

// The unit holds every value the save would write: nothing to do.
bool HoldsAlready(const Values& current, const Values& changes)
{
    for (const auto& [reg, value] : changes) {
        if (const auto held = current.find(reg); held == current.end() || held->second != value) {
            return false;
        }
    }
    const auto dac = current.find(DacParameter().firstRegister);
    return dac == current.end() || dac->second == 0;
}

// A failure of the line rather than of its unit.
bool EndsTheLine(const std::optional<Failure>& failure)
{
    return failure && (IsStop(failure->code) || failure->code == ExitCode::Port || failure->code == ExitCode::Output);
}

// After the port failed or did not open: the failure, unless the line waits
// for its port; then nothing once the port is open again at the line's own
// settings, or what ended the wait.
Task<std::optional<Failure>> AwaitPort(EncoderLine& line, UnitLine asked, std::optional<Failure> failure,
                                       PortLoss portLoss, UnitEvents& events)
{
    if (!failure || failure->code != ExitCode::Port || !portLoss.waitForPort) {
        co_return failure;
    }
    std::string reason = failure->message;
    events.PortDown(reason);
    for (;;) {
        std::optional<Failure> stop = co_await line.Pause(portLoss.reopenEvery);
        if (stop) {
            co_return stop;
        }
        const std::optional<Failure> again = co_await line.Reopen(asked.settings, asked.address);
        if (!again) {
            events.PortBack();
            co_return std::nullopt;
        }
        if (again->code != ExitCode::Port) {
            co_return again;
        }
        if (again->message != reason) {
            reason = again->message;
            events.PortDown(reason);
        }
    }
}

}  // namespace

Task<std::optional<Failure>> ApplyOnce(EncoderLine& line, Values changes)
{
    ConsoleNotes notes;
    const std::optional<Failure> opened = co_await line.Open();
    if (opened) {
        co_return opened;
    }
    Values current;
    const Exchange read = co_await line.ReadConfiguration();
    if (std::optional<Failure> failure = CurrentValues(read, changes, notes, current)) {
        co_return failure;
    }
    std::string report;
    Values verified;
    std::optional<Failure> failure = co_await Apply(line, current, changes, 1, notes, report, verified);
    if (failure) {
        Print(report);
        co_return failure;
    }
    Print(report + "saved and verified\n");
    co_return std::nullopt;
}

Task<std::optional<Failure>> CommissionLine(EncoderLine& line, Values changes, std::chrono::milliseconds goneAfter,
                                            PortLoss portLoss, UnitEvents& events)
{
    const UnitLine asked{line.settings(), line.address()};
    // Each co_await on a named value: no temporary lives across the suspension.
    const std::optional<Failure> opened = co_await line.Open();
    std::optional<Failure> stop = co_await AwaitPort(line, asked, opened, portLoss, events);
    if (stop) {
        co_return stop;
    }
    for (int unit = 1;;) {
        // Every unit arrives on the line the command was given.
        if (UnitLine{line.settings(), line.address()} != asked) {
            const std::optional<Failure> reopened = co_await line.Reopen(asked.settings, asked.address);
            stop = co_await AwaitPort(line, asked, reopened, portLoss, events);
            if (stop) {
                co_return stop;
            }
        }
        events.Waiting(unit);
        const Exchange found = co_await line.WaitForUnit();
        Values current;
        std::optional<Failure> failure = CurrentValues(found, changes, events, current);
        if (EndsTheLine(failure)) {
            stop = co_await AwaitPort(line, asked, failure, portLoss, events);
            if (stop) {
                co_return stop;
            }
            continue;  // the port is back: the same unit is waited for again
        }
        Task<std::optional<Failure>> admitted = events.Found(unit);
        stop = co_await admitted;
        if (stop) {
            co_return stop;
        }
        std::string report;
        Values verified;
        UnitResult result = UnitResult::AlreadyConfigured;
        Values kept = current;
        // A unit back after a loose contact, or one done before: not done again.
        if (failure || !HoldsAlready(current, changes)) {
            if (!failure) {
                failure = co_await Apply(line, current, changes, unit, events, report, verified);
            }
            result = failure ? UnitResult::Failed : UnitResult::Done;
            kept = verified;
        }
        const std::string message = failure ? failure->message : std::string();
        const bool recorded = co_await events.Finished(unit, result, report, message, kept, stop);
        if (!recorded) {
            co_return stop;
        }
        if (EndsTheLine(failure)) {
            stop = co_await AwaitPort(line, asked, failure, portLoss, events);
            if (stop) {
                co_return stop;
            }
        }
        if (OutputFailed()) {
            co_return std::nullopt;
        }
        events.Unplug(unit);
        // The unit may still be there when the port comes back.
        for (;;) {
            const std::optional<Failure> gone = co_await line.WaitUntilGone(goneAfter);
            if (!gone) {
                break;
            }
            stop = co_await AwaitPort(line, asked, gone, portLoss, events);
            if (stop) {
                co_return stop;
            }
        }
        ++unit;
    }
}

std::string LineText(const UnitLine& line)
{
    return SettingsText(line.settings) + ", address " + std::to_string(line.address);
}

}  // namespace corvanta::cli
