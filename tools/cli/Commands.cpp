#include "tools/cli/Commands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#endif

#include "protocol/NumberText.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {

// Set once anything written to standard output failed to reach it.
bool gOutputFailed = false;
int gOutputError = 0;

// False once the output cannot be written (a full disk, a closed pipe or
// standard output): nothing printed counts as printed then.
bool Print(const std::string& text)
{
    if (!gOutputFailed && (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)) {
        gOutputFailed = true;
        gOutputError = errno;
    }
    return !gOutputFailed;
}

void Note(const std::string& text)
{
    std::fprintf(stderr, "corvanta-cli: %s\n", text.c_str());
}

bool IsTerminal([[maybe_unused]] std::FILE* stream)
{
#if defined(__unix__)
    return ::isatty(::fileno(stream)) == 1;
#else
    return false;
#endif
}

const Parameter& AddressParameter() { return ParameterAt(0); }
const Parameter& BaudParameter() { return ParameterAt(1); }
const Parameter& ParityParameter() { return ParameterAt(2); }
const Parameter& DacParameter() { return ParameterAt(8); }
const Parameter& PresetParameter() { return ParameterAt(19); }
const Parameter& PositionParameter() { return ParameterAt(21); }

// Where a unit answers: its line and the address the tool's requests go to.
struct UnitLine {
    LineSettings settings;
    std::uint8_t address = 0;
    bool operator==(const UnitLine&) const = default;
};

std::string LineText(const UnitLine& line)
{
    return std::to_string(line.settings.baudRate) + " " + std::string(ParityName(line.settings.parity)) +
           ", address " + std::to_string(line.address);
}

// The line a unit holding these registers answers on.
UnitLine UnitLineOf(const Values& values, const UnitLine& asked)
{
    UnitLine line = asked;
    if (const auto baud = values.find(BaudParameter().firstRegister); baud != values.end()) {
        line.settings.baudRate = std::stoi(std::string(ItemText(BaudParameter(), baud->second)));
    }
    if (const auto parity = values.find(ParityParameter().firstRegister); parity != values.end()) {
        line.settings.parity = static_cast<Parity>(parity->second);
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

// Writes, then reads back and compares every parameter the save wrote.
std::optional<Failure> Apply(EncoderLine& line, const Values& current, const Values& changes, std::string& report)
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
        Note("this save moves the unit from " + LineText(before) + " to " + LineText(after) +
             "; its read-back follows it");
    }
    const Exchange saved = line.Save(merged);
    if (saved.failure) {
        return AfterRequest("save", saved);
    }
    const Exchange readBack = ReadBack(line, before, after, report);
    if (readBack.failure) {
        return Unverified("save", true, *readBack.failure);
    }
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
std::optional<Failure> CurrentValues(const Exchange& read, const Values& changes, Values& current)
{
    if (!read.failure) {
        current = read.values;
        return std::nullopt;
    }
    if (read.failure->code == ExitCode::OutOfRange && CoversTheSave(changes)) {
        Note("the unit's configuration cannot be decoded (" + read.failure->message +
             "); every key a save writes is given, so it is written without it");
        current.clear();
        return std::nullopt;
    }
    return read.failure;
}

std::optional<Failure> ApplyOnce(EncoderLine& line, const Values& changes)
{
    if (std::optional<Failure> failure = line.Open()) {
        return failure;
    }
    Values current;
    if (std::optional<Failure> failure = CurrentValues(line.ReadConfiguration(), changes, current)) {
        return failure;
    }
    std::string report;
    if (std::optional<Failure> failure = Apply(line, current, changes, report)) {
        Print(report);
        return failure;
    }
    Print(report + "saved and verified\n");
    return std::nullopt;
}

// One unit after another until interrupted; a summary at the end.
ExitCode Commission(EncoderLine& line, const Values& changes)
{
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    const UnitLine asked{line.settings(), line.address()};
    int done = 0;
    int failed = 0;
    std::optional<Failure> stop;
    for (int unit = 1;; ++unit) {
        // Every unit arrives on the line the command was given.
        if (UnitLine{line.settings(), line.address()} != asked) {
            if ((stop = line.Reopen(asked.settings, asked.address))) {
                break;
            }
        }
        Note("waiting for unit " + std::to_string(unit));
        const Exchange found = line.WaitForUnit();
        Values current;
        std::optional<Failure> failure = CurrentValues(found, changes, current);
        if (failure && (IsStop(failure->code) || failure->code == ExitCode::Port)) {
            stop = failure;
            break;
        }
        std::string report;
        if (!failure) {
            failure = Apply(line, current, changes, report);
        }
        if (failure) {
            ++failed;
            Print(report + "unit " + std::to_string(unit) + ": failed: " + failure->message + "\n");
        } else {
            ++done;
            Print(report + "unit " + std::to_string(unit) + ": done\n");
        }
        if (failure && (IsStop(failure->code) || failure->code == ExitCode::Port)) {
            stop = failure;
            break;
        }
        if (gOutputFailed) {
            break;
        }
        Note("unplug unit " + std::to_string(unit));
        // A unit counts as unplugged once it has not answered for three timeouts.
        if ((stop = line.WaitUntilGone(3 * line.options().timeout))) {
            break;
        }
    }
    Print("units done: " + std::to_string(done) + ", failed: " + std::to_string(failed) + "\n");
    if (failed > 0) {
        return ExitCode::UnitsFailed;
    }
    if (stop && stop->code == ExitCode::Port) {
        return Report(*stop);
    }
    return ExitCode::Ok;
}

}  // namespace

std::string_view ParityName(Parity parity)
{
    switch (parity) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    }
    return "none";
}

ExitCode Report(const Failure& failure)
{
    Note(failure.message);
    return failure.code;
}

ExitCode FinishOutput(ExitCode code)
{
    if (!gOutputFailed && std::fflush(stdout) != 0) {
        gOutputFailed = true;
        gOutputError = errno;
    }
    if (!gOutputFailed) {
        return code;
    }
    Note(std::string("the output could not be written: ") + std::strerror(gOutputError));
    return ExitCode::Output;
}

ExitCode RunPorts(bool json)
{
    LineOptions options;
    EncoderLine line(options);
    const auto ports = line.ProbePorts();
    if (json) {
        QJsonArray array;
        for (const auto& [name, device] : ports) {
            array.append(QJsonObject{{"port", QString::fromStdString(name)}, {"device", QString::fromStdString(device)}});
        }
        Print(QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString());
    } else {
        for (const auto& [name, device] : ports) {
            Print(name + "\t" + device + "\n");
        }
    }
    return ExitCode::Ok;
}

ExitCode RunRead(const LineOptions& options, bool json)
{
    EncoderLine line(options);
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    Exchange config = line.ReadConfiguration();
    if (config.failure) {
        return Report(*config.failure);
    }
    const Exchange position = line.ReadPosition();
    if (position.failure) {
        return Report(*position.failure);
    }
    config.values.insert(position.values.begin(), position.values.end());
    Print(json ? FormatJson(config.values) : FormatTable(config.values));
    return ExitCode::Ok;
}

ExitCode RunSave(const LineOptions& options, const std::optional<QString>& file, const QStringList& assignments,
                 bool each)
{
    // Every value is checked before the port is even opened.
    const ParsedValues parsed = file ? ParseJsonFile(*file) : ParseAssignments(assignments);
    if (parsed.failure) {
        return Report(*parsed.failure);
    }
    for (const auto& [reg, value] : parsed.ignored) {
        const Parameter& parameter = ParameterAt(reg);
        Note(std::string(parameter.key) + " " + ValueText(parameter, value) + " is not written: a save always writes " +
             ValueText(parameter, 0) + " to register " + std::to_string(reg));
    }
    EncoderLine line(options);
    if (each) {
        return Commission(line, parsed.values);
    }
    if (std::optional<Failure> failure = ApplyOnce(line, parsed.values)) {
        return Report(*failure);
    }
    return ExitCode::Ok;
}

ExitCode RunPreset(const LineOptions& options, const QString& text)
{
    const Parameter& preset = PresetParameter();
    const std::optional<std::int64_t> value = ParseWholeNumber(text.toStdString(), 0, preset.Max());
    if (!value) {
        return Report({ExitCode::InvalidInput, "invalid preset value '" + text.toStdString() + "'; it must be " +
                                                   RuleText(preset) + " (" + InvalidValueText(preset) + ")"});
    }
    EncoderLine line(options);
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    const Exchange done = line.Preset(*value);
    if (done.failure) {
        return Report(AfterRequest("preset", done));
    }
    const Exchange readBack = line.ReadConfiguration();
    if (readBack.failure) {
        return Report(Unverified("preset", true, *readBack.failure));
    }
    const std::int64_t held = readBack.values.at(preset.firstRegister);
    if (held != *value) {
        return Report({ExitCode::Mismatch, "the device acknowledged the preset but reads back preset " +
                                               std::to_string(held) + ", not " + std::to_string(*value)});
    }
    const Exchange position = line.ReadPosition();
    if (position.failure) {
        return Report(Unverified("preset", true, *position.failure));
    }
    Print("position " + std::to_string(position.values.at(PositionParameter().firstRegister)) + "\n");
    return ExitCode::Ok;
}

ExitCode RunScan(const LineOptions& options, const std::vector<std::string>& ports, bool json)
{
    const bool terminal = IsTerminal(stderr);
    QJsonArray found;
    std::string table;
    bool portFailed = false;
    for (const std::string& port : ports) {
        LineOptions portOptions = options;
        portOptions.port = port;
        EncoderLine line(portOptions);
        std::optional<Exchange> unit;
        // Every line setting the encoder offers, at address 0, which every unit answers.
        for (std::size_t baud = BaudParameter().items.size(); baud-- > 0 && !unit;) {
            for (std::size_t parity = 0; parity < ParityParameter().items.size(); ++parity) {
                const LineSettings settings{std::stoi(std::string(BaudParameter().items[baud])),
                                            static_cast<Parity>(parity)};
                if (terminal) {
                    std::fprintf(stderr, "\rcorvanta-cli: scanning %s at %d %s   ", port.c_str(), settings.baudRate,
                                 std::string(ParityName(settings.parity)).c_str());
                }
                if (std::optional<Failure> failure = line.Reopen(settings, 0)) {
                    if (terminal) {
                        std::fputs("\n", stderr);
                    }
                    Report(*failure);
                    portFailed = true;
                    baud = 0;
                    break;
                }
                Exchange read = line.ReadConfiguration();
                if (read.failure && IsStop(read.failure->code)) {
                    if (terminal) {
                        std::fputs("\n", stderr);
                    }
                    return Report(*read.failure);
                }
                // Any answer says a unit is there, even one that cannot be decoded.
                if (!read.failure || read.failure->code != ExitCode::NoAnswer) {
                    unit = std::move(read);
                    break;
                }
            }
        }
        if (terminal) {
            std::fputs("\r\033[K", stderr);
        }
        if (!unit) {
            continue;
        }
        const LineSettings settings = line.settings();
        const auto address = unit->values.find(AddressParameter().firstRegister);
        QJsonObject entry{{"port", QString::fromStdString(port)},
                          {"baud", settings.baudRate},
                          {"parity", QString::fromUtf8(ParityName(settings.parity).data())}};
        std::string text = port + " " + std::to_string(settings.baudRate) + " " + std::string(ParityName(settings.parity));
        if (address != unit->values.end()) {
            entry.insert("address", static_cast<qint64>(address->second));
            text += " address " + std::to_string(address->second) + ":";
            entry.insert("configuration", QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(unit->values))).object());
            for (const Parameter& parameter : Parameters()) {
                // The line settings stand at the start already.
                if (&parameter == &AddressParameter() || &parameter == &BaudParameter() ||
                    &parameter == &ParityParameter()) {
                    continue;
                }
                if (const auto value = unit->values.find(parameter.firstRegister); value != unit->values.end()) {
                    text += " " + std::string(parameter.key) + "=" +
                            (parameter.IsList() ? std::string(ItemText(parameter, value->second))
                                                : std::to_string(value->second));
                }
            }
        } else {
            entry.insert("error", QString::fromStdString(unit->failure->message));
            text += ": " + unit->failure->message;
        }
        found.append(entry);
        table += text + "\n";
    }
    Print(json ? QJsonDocument(found).toJson(QJsonDocument::Indented).toStdString() : table);
    if (!found.isEmpty()) {
        return ExitCode::Ok;
    }
    Note(portFailed ? "no unit found; a port could not be opened" : "no unit found");
    return portFailed ? ExitCode::Port : ExitCode::NoAnswer;
}

ExitCode RunWatch(const LineOptions& options, std::optional<long long> count)
{
    EncoderLine line(options);
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    // On a terminal one line is rewritten in place; piped, one line per answer.
    const bool terminal = IsTerminal(stdout);
    long long answers = 0;
    const std::optional<Failure> failure = line.Watch([&](std::int64_t position) {
        const std::string time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
        const std::string text = time + " " + std::to_string(position);
        ++answers;
        // Nobody reads a watch whose output is gone.
        return Print(terminal ? "\r" + text + "    " : text + "\n") && (!count || answers < *count);
    });
    if (terminal && answers > 0) {
        Print("\n");
    }
    if (failure && !IsStop(failure->code)) {
        return Report(*failure);
    }
    return ExitCode::Ok;
}

}  // namespace corvanta::cli
