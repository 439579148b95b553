#include "tools/cli/Commands.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "protocol/NumberText.h"
#include "tools/cli/Values.h"

namespace corvanta::cli {

namespace {

void Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Note(const std::string& text)
{
    std::fprintf(stderr, "corvanta-cli: %s\n", text.c_str());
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

// Writes, then reads back and compares every parameter the save wrote.
std::optional<Failure> Apply(EncoderLine& line, const Values& current, const Values& changes, std::string& report)
{
    const Values merged = Merge(current, changes);
    for (const auto& [reg, value] : merged) {
        const Parameter& parameter = ParameterAt(reg);
        if (current.at(reg) != value) {
            report += std::string(parameter.key) + ": " + ValueText(parameter, current.at(reg)) + " -> " +
                      ValueText(parameter, value) + "\n";
        }
    }
    const Exchange saved = line.Save(merged);
    if (saved.failure) {
        return saved.failure;
    }
    const Exchange readBack = line.ReadConfiguration();
    if (readBack.failure) {
        return readBack.failure;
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

std::optional<Failure> ApplyOnce(EncoderLine& line, const Values& changes)
{
    if (std::optional<Failure> failure = line.Open()) {
        return failure;
    }
    const Exchange current = line.ReadConfiguration();
    if (current.failure) {
        return current.failure;
    }
    std::string report;
    if (std::optional<Failure> failure = Apply(line, current.values, changes, report)) {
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
    int done = 0;
    int failed = 0;
    std::optional<Failure> stop;
    for (int unit = 1;; ++unit) {
        Note("waiting for unit " + std::to_string(unit));
        const Exchange found = line.WaitForUnit();
        std::optional<Failure> failure = found.failure;
        std::string report;
        if (!failure) {
            failure = Apply(line, found.values, changes, report);
        }
        if (failure && (failure->code == ExitCode::Interrupted || failure->code == ExitCode::Port)) {
            if (!found.failure) {
                Note("unit " + std::to_string(unit) + " is not verified: " + failure->message);
            }
            stop = failure;
            break;
        }
        if (failure) {
            ++failed;
            Print("unit " + std::to_string(unit) + ": failed: " + failure->message + "\n");
        } else {
            ++done;
            Print(report + "unit " + std::to_string(unit) + ": done\n");
        }
        Note("unplug unit " + std::to_string(unit));
        // A unit counts as unplugged once it has not answered for three timeouts.
        if ((stop = line.WaitUntilGone(3 * line.options().timeout))) {
            break;
        }
    }
    Print("units done: " + std::to_string(done) + ", failed: " + std::to_string(failed) + "\n");
    if (stop && stop->code == ExitCode::Port) {
        return Report(*stop);
    }
    return failed > 0 ? ExitCode::UnitsFailed : ExitCode::Ok;
}

}  // namespace

ExitCode Report(const Failure& failure)
{
    Note(failure.message);
    return failure.code;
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
    const Parameter& preset = ParameterAt(19);
    const std::optional<std::int32_t> value = ParseInt32(text.toStdString());
    if (!value || !IsValidValue(preset, *value)) {
        return Report({ExitCode::InvalidInput,
                       "invalid preset value '" + text.toStdString() + "'; it must be " + RuleText(preset)});
    }
    EncoderLine line(options);
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    const Exchange done = line.Preset(*value);
    if (done.failure) {
        return Report(*done.failure);
    }
    const Exchange position = line.ReadPosition();
    if (position.failure) {
        return Report(*position.failure);
    }
    Print("position " + std::to_string(position.values.at(21)) + "\n");
    return ExitCode::Ok;
}

ExitCode RunWatch(const LineOptions& options, std::optional<long long> count)
{
    EncoderLine line(options);
    if (std::optional<Failure> failure = line.Open()) {
        return Report(*failure);
    }
    // On a terminal one line is rewritten in place; piped, one line per answer.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    long long answers = 0;
    const std::optional<Failure> failure = line.Watch([&](std::int64_t position) {
        const std::string time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
        const std::string text = time + " " + std::to_string(position);
        Print(terminal ? "\r" + text + "    " : text + "\n");
        ++answers;
        return !count || answers < *count;
    });
    if (terminal && answers > 0) {
        Print("\n");
    }
    if (failure && failure->code != ExitCode::Interrupted) {
        return Report(*failure);
    }
    return ExitCode::Ok;
}

}  // namespace corvanta::cli
