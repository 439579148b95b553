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

struct ScanResult {
    std::optional<Exchange> unit;         // the first answer, at the line's settings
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
                co_return ScanResult{Exchange{std::move(opened), {}, {}, false}, std::nullopt};
            }
            if (opened) {
                co_return ScanResult{std::nullopt, std::move(opened)};
            }
            Exchange read = co_await line.ReadConfiguration();
            if (read.failure && read.failure->code == ExitCode::Port) {
                co_return ScanResult{std::nullopt, std::move(read.failure)};
            }
            if (!read.failure || read.failure->code != ExitCode::NoAnswer) {
                co_return ScanResult{std::move(read), std::nullopt};
            }
            if (once) {
                co_return ScanResult{};
            }
        }
    }
    co_return ScanResult{};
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
        if (once) {
            Note(port + ": the serial server sets the line, so the scan tries it once");
        }
        const ScanResult result = co_await FindUnit(line, port, once, terminal);
        if (terminal) {
            std::fputs("\r\033[K", stderr);
        }
        if (result.portFailure) {
            // With several ports, the reason must say which one failed.
            const std::string& reason = result.portFailure->message;
            Note(reason.find(port) == std::string::npos ? port + ": " + reason : reason);
            portFailed = true;
            continue;
        }
        const std::optional<Exchange>& unit = result.unit;
        if (unit && unit->failure && IsStop(unit->failure->code)) {
            co_return Report(*unit->failure);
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
