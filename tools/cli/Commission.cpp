#include "tools/cli/Commission.h"

#include <string>

#include "tools/cli/Output.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {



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
// new line settings only at its next restart).
Exchange ReadBack(EncoderLine& line, const UnitLine& before, const UnitLine& after, std::string& report)
{
    if (after == before) {
        return line.ReadConfiguration();
    }
    Exchange read;
    for (const UnitLine& candidate : {after, before}) {
        if (std::optional<Failure> failure = line.Reopen(candidate.settings, candidate.address)) {
            return {failure, {}, {}, false};
        }
        read = line.ReadConfiguration();
        if (!read.failure) {
            report += "the unit answers at " + LineText(candidate) +
                      (candidate == after ? " now\n" : " still; it takes the new line settings at its next restart\n");
            return read;
        }
        if (read.failure->code != ExitCode::NoAnswer) {
            return read;
        }
    }
    read.failure->message += " at " + LineText(after) + " or " + LineText(before);
    return read;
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
std::optional<Failure> Apply(EncoderLine& line, const Values& current, const Values& changes, int unit,
                             UnitEvents& events, std::string& report, Values& verified)
{
    const Values merged = Merge(current, changes);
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
    const UnitLine before{line.settings(), line.address()};
    const UnitLine after = UnitLineOf(merged, before);
    if (after != before) {
        events.Note("this save moves the unit from " + LineText(before) + " to " + LineText(after) +
                    "; its read-back follows it");
    }
    events.Writing(unit);
    const Exchange saved = line.Save(merged);
    if (saved.failure) {
        return AfterRequest("save", saved);
    }
    events.Verifying(unit);
    const Exchange readBack = ReadBack(line, before, after, report);
    if (readBack.failure) {
        return Unverified("save", true, *readBack.failure);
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
        return Failure{ExitCode::Mismatch, "the device acknowledged the save but reads back differently: " + differences};
    }
    return std::nullopt;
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
    bool Finished(int, UnitResult, const std::string&, const std::string&, const Values&,
                  std::optional<Failure>&) override
    {
        return true;
    }
    void Unplug(int) override {}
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

bool EndsTheLine(const std::optional<Failure>& failure)
{
    return failure && (IsStop(failure->code) || failure->code == ExitCode::Port);
}

}  // namespace

std::optional<Failure> ApplyOnce(EncoderLine& line, const Values& changes)
{
    ConsoleNotes notes;
    if (std::optional<Failure> failure = line.Open()) {
        return failure;
    }
    Values current;
    if (std::optional<Failure> failure = CurrentValues(line.ReadConfiguration(), changes, notes, current)) {
        return failure;
    }
    std::string report;
    Values verified;
    if (std::optional<Failure> failure = Apply(line, current, changes, 1, notes, report, verified)) {
        Print(report);
        return failure;
    }
    Print(report + "saved and verified\n");
    return std::nullopt;
}

std::optional<Failure> CommissionLine(EncoderLine& line, const Values& changes, std::chrono::milliseconds goneAfter,
                                      UnitEvents& events)
{
    std::optional<Failure> stop = line.Open();
    if (stop) {
        return stop;
    }
    const UnitLine asked{line.settings(), line.address()};
    for (int unit = 1;; ++unit) {
        // Every unit arrives on the line the command was given.
        if (UnitLine{line.settings(), line.address()} != asked) {
            if ((stop = line.Reopen(asked.settings, asked.address))) {
                break;
            }
        }
        events.Waiting(unit);
        const Exchange found = line.WaitForUnit();
        Values current;
        std::optional<Failure> failure = CurrentValues(found, changes, events, current);
        if (EndsTheLine(failure)) {
            return failure;
        }
        std::string report;
        Values verified;
        if (!failure && HoldsAlready(current, changes)) {
            // A unit back after a loose contact, or one done before: not done again.
            if (!events.Finished(unit, UnitResult::AlreadyConfigured, report, {}, current, stop)) {
                break;
            }
        } else {
            if (!failure) {
                failure = Apply(line, current, changes, unit, events, report, verified);
            }
            if (!events.Finished(unit, failure ? UnitResult::Failed : UnitResult::Done, report,
                                 failure ? failure->message : std::string(), verified, stop)) {
                break;
            }
        }
        if (EndsTheLine(failure)) {
            return failure;
        }
        if (OutputFailed()) {
            break;
        }
        events.Unplug(unit);
        if ((stop = line.WaitUntilGone(goneAfter))) {
            break;
        }
    }
    return stop;
}

const char* UnitResultName(UnitResult result)
{
    // By UnitResult.
    constexpr const char* kNames[] = {"done", "failed", "already configured"};
    return kNames[static_cast<std::size_t>(result)];
}

std::string LineText(const UnitLine& line)
{
    return std::to_string(line.settings.baudRate) + " " + std::string(ParityName(line.settings.parity)) +
           ", address " + std::to_string(line.address);
}

}  // namespace corvanta::cli
