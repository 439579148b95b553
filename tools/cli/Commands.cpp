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

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "input/NumberText.h"
#include "serial/PlatformPort.h"
#include "serial/QtTimer.h"
#include "serial/SerialLink.h"
#include "tools/cli/QtLineEnvironment.h"
#include "tools/cli/Commission.h"
#include "tools/cli/Output.h"
#include "tools/cli/Station.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

ExitCode RunPorts(bool json)
{
    // The window's own probe: asked, not opened.
    PlatformSerialPort port;
    QtTimer frameTimer(kFrameGap);
    SerialLink link(port, frameTimer);
    std::vector<std::pair<std::string, std::string>> ports;
    for (const std::int16_t number : link.ProbePorts()) {
        ports.emplace_back("COM" + std::to_string(number), link.DeviceFor(number));
    }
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

Task<ExitCode> Read(LineEnvironment& environment, LineOptions options, bool json)
{
    EncoderLine line(options, environment);
    const std::optional<Failure> opened = co_await line.Open();
    if (opened) {
        co_return Report(*opened);
    }
    Exchange config = co_await line.ReadConfiguration();
    if (config.failure) {
        // A unit moved off the defaults by a save no longer answers at them.
        const UnitLine asked{options.settings, options.address};
        if (config.failure->code == ExitCode::NoAnswer && asked == UnitLine{} && line.SetsLineSettings()) {
            config.failure->message +=
                "; the unit's settings may have changed from " + LineText(asked) + ": scan finds it";
        }
        co_return Report(*config.failure);
    }
    const Exchange position = co_await line.ReadPosition();
    if (position.failure) {
        co_return Report(*position.failure);
    }
    config.values.insert(position.values.begin(), position.values.end());
    Print(json ? FormatJson(config.values) : FormatTable(config.values));
    co_return ExitCode::Ok;
}

ExitCode RunRead(const LineOptions& options, bool json)
{
    return RunFlow([&](LineEnvironment& environment) { return Read(environment, options, json); });
}

ExitCode RunSave(const LineOptions& options, const std::optional<QString>& file, const QStringList& assignments,
                 const std::optional<EachOptions>& each)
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
    if (each) {
        return RunStation(options, *each, parsed.values);
    }
    return RunFlow([&](LineEnvironment& environment) { return Save(environment, options, parsed.values); });
}

Task<ExitCode> Save(LineEnvironment& environment, LineOptions options, Values changes)
{
    EncoderLine line(options, environment);
    const std::optional<Failure> failure = co_await ApplyOnce(line, changes);
    co_return failure ? Report(*failure) : ExitCode::Ok;
}

ExitCode RunPreset(const LineOptions& options, const QString& text)
{
    const Parameter& preset = PresetParameter();
    const std::optional<std::int64_t> value = ParseWholeNumber(text.toStdString(), 0, preset.Max());
    if (!value) {
        return Report({ExitCode::InvalidInput, "invalid preset value '" + text.toStdString() + "'; it must be " +
                                                   RuleText(preset) + " (" + InvalidValueText(preset) + ")"});
    }
    return RunFlow([&](LineEnvironment& environment) { return Preset(environment, options, *value); });
}

Task<ExitCode> Preset(LineEnvironment& environment, LineOptions options, std::int64_t value)
{
    const Parameter& preset = PresetParameter();
    EncoderLine line(options, environment);
    const std::optional<Failure> opened = co_await line.Open();
    if (opened) {
        co_return Report(*opened);
    }
    const Exchange done = co_await line.Preset(value);
    if (done.failure) {
        co_return Report(AfterRequest("preset", done));
    }
    const Exchange readBack = co_await line.ReadConfiguration();
    if (readBack.failure) {
        co_return Report(Unverified("preset", true, *readBack.failure));
    }
    const std::int64_t held = readBack.values.at(preset.firstRegister);
    if (held != value) {
        co_return Report({ExitCode::Mismatch, "the device acknowledged the preset but reads back preset " +
                                                  std::to_string(held) + ", not " + std::to_string(value)});
    }
    const Exchange position = co_await line.ReadPosition();
    if (position.failure) {
        co_return Report(Unverified("preset", true, *position.failure));
    }
    Print("position " + std::to_string(position.values.at(PositionParameter().firstRegister)) + "\n");
    co_return ExitCode::Ok;
}

namespace {

// A unit that answered the scan.
struct Found {
    // The line it answered at; none behind a gateway, whose line is its own.
    std::optional<LineSettings> settings;
    // Behind a gateway: the unit id it answered at.
    std::optional<int> unitId;
    Exchange read;
};

struct ScanResult {
    std::vector<Found> units;
    std::optional<Failure> portFailure;  // the port could not be opened, or failed while open
};

// Asks address 0, which every unit answers, at every line setting the encoder
// offers, fastest first, until an answer comes; any answer says a unit is
// there, even one that cannot be decoded (and an interrupt ends the search).
// A port that fails says nothing of a unit: the search of that port ends.
Task<ScanResult> FindUnit(EncoderLine& line, std::string port, bool once, bool terminal)
{
    for (auto baud = kBaudRateItems.rbegin(); baud != kBaudRateItems.rend(); ++baud) {
        for (const LineItem<Parity>& parity : kParityItems) {
            const LineSettings settings{baud->setting, parity.setting};
            if (terminal) {
                std::fprintf(stderr, "\rcorvanta-cli: scanning %s at %d %s   ", port.c_str(), settings.baudRate,
                             std::string(ParityName(settings.parity)).c_str());
            }
            std::optional<Failure> opened = co_await line.Reopen(settings, 0);
            if (opened && IsStop(opened->code)) {
                co_return ScanResult{{Found{settings, std::nullopt, Exchange{std::move(opened), {}, {}, false}}},
                                     std::nullopt};
            }
            if (opened) {
                co_return ScanResult{{}, std::move(opened)};
            }
            Exchange read = co_await line.ReadConfiguration();
            if (read.failure && read.failure->code == ExitCode::Port) {
                co_return ScanResult{{}, std::move(read.failure)};
            }
            if (!read.failure || read.failure->code != ExitCode::NoAnswer) {
                co_return ScanResult{{Found{settings, std::nullopt, std::move(read)}}, std::nullopt};
            }
            if (once) {
                co_return ScanResult{};
            }
        }
    }
    co_return ScanResult{};
}

// Through a gateway, which sets the line: unit ids 1 to 247 in turn, one
// request at a time, each until its answer, the gateway's word that the
// unit said nothing, or the timeout. Every unit that answers is found; an
// interrupt ends the search, and a port that fails ends it with the units
// found so far.
Task<ScanResult> FindUnitsBehindGateway(EncoderLine& line, std::string port, bool terminal)
{
    ScanResult result;
    std::optional<Failure> opened = co_await line.Open();
    if (opened && IsStop(opened->code)) {
        result.units.push_back({std::nullopt, std::nullopt, Exchange{std::move(opened), {}, {}, false}});
        co_return result;
    }
    if (opened) {
        result.portFailure = std::move(opened);
        co_return result;
    }
    for (int unit = 1; unit <= kLastUnitId; ++unit) {
        if (terminal) {
            std::fprintf(stderr, "\rcorvanta-cli: scanning %s unit id %d of %d   ", port.c_str(), unit, kLastUnitId);
        }
        line.SetAddress(static_cast<std::uint8_t>(unit));
        Exchange read = co_await line.ReadConfiguration();
        if (read.failure && read.failure->code == ExitCode::Port) {
            result.portFailure = std::move(read.failure);
            co_return result;
        }
        if (read.failure && read.failure->code == ExitCode::NoAnswer) {
            continue;
        }
        const bool stopped = read.failure && IsStop(read.failure->code);
        result.units.push_back({std::nullopt, unit, std::move(read)});
        if (stopped) {
            co_return result;
        }
    }
    co_return result;
}

// A unit found, as a line of the table and an entry of the JSON list.
void AddFound(const std::string& port, const Found& unit, QJsonArray& found, std::string& table)
{
    const Values& values = unit.read.values;
    QJsonObject entry{{"port", QString::fromStdString(port)}};
    std::string text = port;
    if (unit.settings) {
        entry.insert("baud", unit.settings->baudRate);
        entry.insert("parity", QString::fromUtf8(ParityName(unit.settings->parity).data()));
        text += " " + std::to_string(unit.settings->baudRate) + " " + std::string(ParityName(unit.settings->parity));
    } else {
        // The gateway's line settings are its own, not the tool's.
        entry.insert("baud", QJsonValue::Null);
        entry.insert("parity", QJsonValue::Null);
    }
    const auto address = values.find(AddressParameter().firstRegister);
    if (unit.unitId) {
        entry.insert("address", *unit.unitId);
        text += " address " + std::to_string(*unit.unitId);
    }
    if (address == values.end()) {
        entry.insert("error", QString::fromStdString(unit.read.failure->message));
        found.append(entry);
        table += text + ": " + unit.read.failure->message + "\n";
        return;
    }
    if (!unit.unitId) {
        entry.insert("address", static_cast<qint64>(address->second));
        text += " address " + std::to_string(address->second);
    }
    text += ":";
    entry.insert("configuration", QJsonDocument::fromJson(QByteArray::fromStdString(FormatJson(values))).object());
    for (const Parameter& parameter : Parameters()) {
        // What stands at the start already.
        if (&parameter == &AddressParameter() ||
            (unit.settings && (&parameter == &BaudParameter() || &parameter == &ParityParameter()))) {
            continue;
        }
        if (const auto value = values.find(parameter.firstRegister); value != values.end()) {
            text += " " + std::string(parameter.key) + "=" +
                    (parameter.IsList() ? std::string(ItemText(parameter, value->second)) : std::to_string(value->second));
        }
    }
    found.append(entry);
    table += text + "\n";
}

}  // namespace

ExitCode RunScan(const LineOptions& options, const std::vector<std::string>& ports, bool json)
{
    return RunFlow([&](LineEnvironment& environment) { return Scan(environment, options, ports, json); });
}

Task<ExitCode> Scan(LineEnvironment& environment, LineOptions options, std::vector<std::string> ports, bool json)
{
    const bool terminal = IsTerminal(stderr);
    QJsonArray found;
    std::string table;
    bool portFailed = false;
    for (const std::string& port : ports) {
        LineOptions portOptions = options;
        portOptions.port = port;
        EncoderLine line(portOptions, environment);
        // Every setting would reach the same server's serial side: one try tells.
        const bool once = !line.SetsLineSettings();
        if (line.ThroughGateway()) {
            Note(port + ": the gateway sets the line, so the scan tries unit ids 1 to " + std::to_string(kLastUnitId));
        } else if (once) {
            Note(port + ": the serial server sets the line, so the scan tries it once");
        }
        Task<ScanResult> search =
            line.ThroughGateway() ? FindUnitsBehindGateway(line, port, terminal) : FindUnit(line, port, once, terminal);
        const ScanResult result = co_await search;
        if (terminal) {
            std::fputs("\r\033[K", stderr);
        }
        for (const Found& unit : result.units) {
            if (unit.read.failure && IsStop(unit.read.failure->code)) {
                co_return Report(*unit.read.failure);
            }
        }
        for (const Found& unit : result.units) {
            AddFound(port, unit, found, table);
        }
        if (result.portFailure) {
            // With several ports, the reason must say which one failed.
            const std::string& reason = result.portFailure->message;
            Note(reason.find(port) == std::string::npos ? port + ": " + reason : reason);
            portFailed = true;
        }
    }
    // The units found on the other ports are listed all the same; a failed
    // port still fails the scan, since a unit on it may have gone unseen.
    Print(json ? QJsonDocument(found).toJson(QJsonDocument::Indented).toStdString() : table);
    if (found.isEmpty()) {
        Note(portFailed ? "no unit found; a port failed" : "no unit found");
    }
    if (portFailed) {
        co_return ExitCode::Port;
    }
    co_return found.isEmpty() ? ExitCode::NoAnswer : ExitCode::Ok;
}

ExitCode RunWatch(const LineOptions& options, std::optional<long long> count)
{
    return RunFlow([&](LineEnvironment& environment) { return Watch(environment, options, count); });
}

Task<ExitCode> Watch(LineEnvironment& environment, LineOptions options, std::optional<long long> count)
{
    EncoderLine line(options, environment);
    const std::optional<Failure> opened = co_await line.Open();
    // A stop is a watch's normal end, while it connects too.
    if (opened) {
        co_return IsStop(opened->code) ? ExitCode::Ok : Report(*opened);
    }
    // On a terminal one line is rewritten in place; piped, one line per answer.
    const bool terminal = IsTerminal(stdout);
    long long answers = 0;
    const auto onPosition = [&](std::int64_t position) {
        const std::string time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
        const std::string text = time + " " + std::to_string(position);
        ++answers;
        // Nobody reads a watch whose output is gone.
        return Print(terminal ? "\r" + text + "    " : text + "\n") && (!count || answers < *count);
    };
    // Awaited by name: no temporary lives across the suspension.
    Step<std::optional<Failure>> watch = line.Watch(onPosition);
    const std::optional<Failure> failure = co_await watch;
    if (terminal && answers > 0) {
        Print("\n");
    }
    if (failure && !IsStop(failure->code)) {
        co_return Report(*failure);
    }
    co_return ExitCode::Ok;
}

}  // namespace corvanta::cli
