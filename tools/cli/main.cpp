// corvanta-cli: read, save, preset and watch the encoder from a shell, on the
// window's own frames, register map, checks and serial layer.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <vector>

#include "device/Parameters.h"
#include "protocol/Version.h"
#include "serial/TcpSerialPort.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Commission.h"
#include "tools/cli/EncoderLine.h"
#include "tools/cli/RecordSink.h"
#if defined(CORVANTA_DATABASE_RECORD)
#include "tools/cli/DatabaseRecord.h"
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using corvanta::cli::ExitCode;
using corvanta::cli::Failure;
using corvanta::cli::LineOptions;

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    internal error\n"
    "  2    usage: unknown command or option, missing or malformed argument\n"
    "  3    the port cannot be opened, is held by another program, or failed while open\n"
    "  4    no answer within the timeout (silent device, or only frames failing the length or CRC check)\n"
    "  5    the device refused the request (exception answer)\n"
    "  6    an answer holds a value out of range (数据超范围溢出)\n"
    "  7    invalid input: a value outside its rule, an unknown key, unreadable or malformed JSON; nothing sent\n"
    "  8    the read-back after a save or preset differs from what was written\n"
    "  9    save --each: at least one unit failed, was left unverified or is not on record\n"
    "  10   the output could not be written (full disk, closed pipe or standard output)\n"
    "  11   save --each with a database --record: rows wait in the spool, the server not reached\n"
    "  129  SIGHUP during a single exchange\n"
    "  130  SIGINT (Ctrl+C) during a single exchange\n"
    "  131  SIGQUIT during a single exchange\n"
    "  143  SIGTERM during a single exchange\n"
    "watch and save --each end on any of these signals as their normal end. On every exit, on a signal\n"
    "too, the port is closed the normal way first, so the next program can open it.\n";

constexpr const char* kRules =
    "Values: a number is a whole number (ASCII or full-width digits, blanks around it allowed; no fraction),\n"
    "in a JSON file too (no fraction, no exponent); a list takes its code, its item text in any letter case,\n"
    "or the word of --parity for it. With several bad values the first named is the first the\n"
    "window's save would name, and the message carries the window's text for it. Register 8\n"
    "(dac_resolution) is always written as 0; a save says so when the unit held another value.\n"
    "Answers: only an answer to the request counts (same function or its exception, the register block\n"
    "asked for, the address; any address answers a request to address 0); the echo of a request is skipped.\n"
    "An answer ends as soon as it is whole, or after the RTU silence of 3.5 characters (1.75 ms above\n"
    "19200 baud); --timeout is the wait for it to begin.\n"
    "scan tries 6 baud rates x 3 parities at address 0, waiting 100 ms for each (or --timeout): about\n"
    "3 s for a port with nothing on it.\n"
    "tcp://HOST:PORT: a serial server in raw mode (an RS-485 to Ethernet converter, ser2net) carrying the\n"
    "frames as they are. The connection is made within 3 s (or --timeout when longer); refused, unreachable,\n"
    "unanswered or dropped, it is a port failure (exit 3). The server's serial side sets the line: --baud\n"
    "and --parity do not apply, and scan tries such a port once.\n";

// "a, b or c"
QString Alternatives(std::span<const std::string_view> words)
{
    QString text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") +
                QString::fromUtf8(words[i].data(), static_cast<qsizetype>(words[i].size()));
    }
    return text;
}

struct Command {
    const char* name;
    std::string summary;
};

const Command kCommands[] = {
    {"ports", "List the ports that can be opened, as the window lists them, with their devices."},
    {"read", "Read the configuration and the position; --json prints one object that save accepts back."},
    {"save", "Write values from a JSON FILE, or KEY=VALUE pairs, over the values read from the device, then read "
             "back and compare."},
    {"preset", "Preset the position counter to N (0 to " + std::to_string(corvanta::PresetParameter().Max()) + ")."},
    {"watch", "Poll the position every 200 ms; one line per answer."},
    {"scan", "Find the units on the given ports whatever their baud rate and parity, and read each one found."},
};

const Command* FindCommand(const QString& name)
{
    for (const Command& command : kCommands) {
        if (name == QLatin1String(command.name)) {
            return &command;
        }
    }
    return nullptr;
}

ExitCode UsageError(const QString& message)
{
    std::fprintf(stderr, "corvanta-cli: %s\nTry 'corvanta-cli --help'.\n", message.toUtf8().constData());
    return ExitCode::Usage;
}

void PrintHelp(const QCommandLineParser& parser, const Command* command)
{
    std::string text = parser.helpText().toStdString();
    if (command == nullptr) {
        text += "\nCommands:\n";
        for (const Command& c : kCommands) {
            text += "  " + std::string(c.name) + std::string(8 - std::string(c.name).size(), ' ') + c.summary + "\n";
        }
        text += "\n'corvanta-cli COMMAND --help' shows a command's options.\n";
    }
    text += "\n" + std::string(kExitCodes) + "\n" + kRules;
    corvanta::cli::Print(text);
}

int Run(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help and the exit codes.");
    const QCommandLineOption version("version", "Show the version.");
    const QCommandLineOption port("port",
                                  "The port: COMn, mapped as in the window, a device path, or tcp://HOST:PORT for a "
                                  "serial server in raw mode (default COM1); scan and save --each take several.",
                                  "port", "COM1");
    const QCommandLineOption timeout("timeout", "Milliseconds to wait for each answer to begin (default 400; scan: 100).", "ms", "400");
    const QCommandLineOption trace("trace", "Every frame sent and received, in hex with millisecond times, on standard error.");
    // The unit's own items: the command line's words for them.
    const std::span<const std::string_view> baudRates = corvanta::BaudParameter().items;
    const QCommandLineOption baud("baud", "The unit's baud rate: " + Alternatives(baudRates) + " (default 115200).",
                                  "N", "115200");
    const auto parityWords = corvanta::cli::kParityWords | std::views::values;
    const std::vector<std::string_view> parities(parityWords.begin(), parityWords.end());
    const QCommandLineOption parity("parity", "The unit's parity: " + Alternatives(parities) + " (default none).",
                                    "parity", "none");
    const QCommandLineOption address("address", "The address requests go to, 0 to 247 (default 0, which every unit answers).",
                                     "N", "0");
    parser.addOptions({help, version, port, timeout, trace, baud, parity, address});
    parser.addPositionalArgument("command", "ports, read, save, preset, watch or scan.");

    // First only the command, so its own options can be added before the real parse.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.parse(arguments);
    const QStringList first = parser.positionalArguments();
    const Command* command = first.isEmpty() ? nullptr : FindCommand(first.front());
    if (!first.isEmpty() && command == nullptr) {
        return static_cast<int>(UsageError("unknown command '" + first.front() + "'"));
    }
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);

    const QCommandLineOption json("json", "Print JSON.");
    const QCommandLineOption each("each", "Commissioning: apply FILE to one unit after another, each verified, until "
                                          "interrupted; a unit counts as unplugged after --gone-after without an "
                                          "answer. Ends with a summary.");
    const QCommandLineOption count("count", "Stop after N answers.", "N");
    const QCommandLineOption goneAfter("gone-after", "With --each: a unit counts as unplugged after MS without an "
                                                     "answer (at least 1000, default 1000).",
                                       "ms", "1000");
    const QCommandLineOption record("record", "With --each: append a CSV row per unit to FILE (time, port, unit, "
                                              "result, message and every key's value read back), or to the table "
                                              "commissioning of a PostgreSQL database, given as "
                                              "postgresql://USER@HOST[:PORT]/DB[?sslmode=...]. The password comes "
                                              "from ~/.pgpass or PGPASSWORD, never from the URI. Twice: a FILE and "
                                              "a database.",
                                    "FILE|URI");
    const QCommandLineOption spool("spool", "With a database --record: the local spool the rows are kept in until "
                                            "the server has them (default: record-spool.sqlite in the user's data "
                                            "folder).",
                                   "FILE");
    const QCommandLineOption station("station", "With a database --record: the station's name in its rows (default: "
                                                "the host name).",
                                     "NAME");
    const QString name = command != nullptr ? QString::fromLatin1(command->name) : QString();
    if (command != nullptr) {
        parser.clearPositionalArguments();
        parser.addPositionalArgument(name, QString::fromStdString(command->summary));
        if (name == "read" || name == "ports" || name == "scan") {
            parser.addOption(json);
        } else if (name == "save") {
            parser.addPositionalArgument("FILE|KEY=VALUE...",
                                         "A JSON file as read --json writes it (all keys or some), or KEY=VALUE "
                                         "pairs; a list takes its item text, its code or the word of --parity.");
            parser.addOption(each);
            parser.addOption(goneAfter);
            parser.addOption(record);
            parser.addOption(spool);
            parser.addOption(station);
        } else if (name == "preset") {
            parser.addPositionalArgument("N", "The position to set.");
        } else if (name == "watch") {
            parser.addOption(count);
        }
    }
    if (!parser.parse(arguments)) {
        return static_cast<int>(UsageError(parser.errorText()));
    }
    if (parser.isSet(help)) {
        PrintHelp(parser, command);
        return 0;
    }
    if (parser.isSet(version)) {
        corvanta::cli::Print(std::string("corvanta-cli ") + corvanta::kVersion + "\n");
        return 0;
    }
    if (command == nullptr) {
        return static_cast<int>(UsageError("no command given"));
    }

    LineOptions options;
    static const QRegularExpression comPort("^COM[0-9]+$", QRegularExpression::CaseInsensitiveOption);
    const QStringList ports = parser.values(port).isEmpty() ? QStringList{"COM1"} : parser.values(port);
    for (const QString& given : ports) {
        if (corvanta::IsTcpPort(given.toStdString())) {
            if (!corvanta::ParseTcpPort(given.toStdString())) {
                return static_cast<int>(
                    UsageError("--port takes tcp://HOST:PORT with a port from 1 to 65535, not '" + given + "'"));
            }
        } else if (!corvanta::cli::IsDevicePath(given.toStdString()) && !comPort.match(given).hasMatch()) {
            return static_cast<int>(
                UsageError("--port takes COMn, a device path or tcp://HOST:PORT, not '" + given + "'"));
        }
    }
    if (ports.size() > 1 && name != "scan" && !(name == "save" && parser.isSet(each))) {
        return static_cast<int>(UsageError("only scan and save --each take more than one --port"));
    }
    options.port = ports.front().toStdString();
    bool ok = false;
    const int ms = parser.value(timeout).toInt(&ok);
    if (!ok || ms < 1 || ms > 60000) {
        return static_cast<int>(UsageError("--timeout takes milliseconds from 1 to 60000"));
    }
    options.timeout = std::chrono::milliseconds(ms);
    options.trace = parser.isSet(trace);
    const auto baudRate = std::ranges::find(corvanta::kBaudRateItems, parser.value(baud).toStdString(),
                                            &corvanta::LineItem<std::int32_t>::item);
    if (baudRate == corvanta::kBaudRateItems.end()) {
        return static_cast<int>(
            UsageError("--baud takes " + Alternatives(baudRates) + ", not '" + parser.value(baud) + "'"));
    }
    options.settings.baudRate = baudRate->setting;
    const std::optional<corvanta::Parity> parityNamed = corvanta::cli::ParityNamed(parser.value(parity).toStdString());
    if (!parityNamed) {
        return static_cast<int>(
            UsageError("--parity takes " + Alternatives(parities) + ", not '" + parser.value(parity) + "'"));
    }
    options.settings.parity = *parityNamed;
    const int unitAddress = parser.value(address).toInt(&ok);
    if (!ok || unitAddress < 0 || unitAddress > 247) {
        return static_cast<int>(UsageError("--address takes 0 to 247, not '" + parser.value(address) + "'"));
    }
    options.address = static_cast<std::uint8_t>(unitAddress);
    if ((name == "ports" || name == "scan") &&
        (parser.isSet(baud) || parser.isSet(parity) || parser.isSet(address))) {
        return static_cast<int>(UsageError(name + " takes no --baud, --parity or --address"));
    }
    // A serial server's own line settings reach the unit; these cannot change them.
    for (const QString& given : ports) {
        if (corvanta::IsTcpPort(given.toStdString()) && (parser.isSet(baud) || parser.isSet(parity))) {
            std::fprintf(stderr, "corvanta-cli: --baud and --parity do not apply to %s: the serial server's own line "
                                 "settings do\n", given.toUtf8().constData());
        }
    }

    const QStringList rest = parser.positionalArguments().mid(1);
    const auto expect = [&](qsizetype n) { return rest.size() == n; };
    if (name == "ports" || name == "read" || name == "watch" || name == "scan") {
        if (!expect(0)) {
            return static_cast<int>(UsageError(name + " takes no arguments"));
        }
    }
    if (name == "ports") {
        return static_cast<int>(corvanta::cli::RunPorts(parser.isSet(json)));
    }
    if (name == "read") {
        return static_cast<int>(corvanta::cli::RunRead(options, parser.isSet(json)));
    }
    if (name == "scan") {
        // Short waits: 18 settings must fit in a few seconds.
        if (!parser.isSet(timeout)) {
            options.timeout = std::chrono::milliseconds(100);
        }
        std::vector<std::string> scanned;
        for (const QString& given : ports) {
            scanned.push_back(given.toStdString());
        }
        return static_cast<int>(corvanta::cli::RunScan(options, scanned, parser.isSet(json)));
    }
    if (name == "save") {
        if (rest.isEmpty()) {
            return static_cast<int>(UsageError("save needs a FILE or KEY=VALUE pairs"));
        }
        const bool assignments = rest.front().contains('=');
        if (!assignments && rest.size() != 1) {
            return static_cast<int>(UsageError("save takes one FILE, or KEY=VALUE pairs"));
        }
        if (parser.isSet(each) && assignments) {
            return static_cast<int>(UsageError("--each takes a FILE"));
        }
        if (!parser.isSet(each) && (parser.isSet(goneAfter) || parser.isSet(record))) {
            return static_cast<int>(UsageError("--gone-after and --record go with --each"));
        }
        const QStringList records = parser.values(record);
        const auto databases = std::ranges::count_if(
            records, [](const QString& given) { return corvanta::cli::IsDatabaseUri(given.toStdString()); });
        if (records.size() > 2 || databases > 1 || (records.size() == 2 && databases == 0)) {
            return static_cast<int>(UsageError("--record takes one FILE, one database, or one of each"));
        }
        if (databases == 0 && (parser.isSet(spool) || parser.isSet(station))) {
            return static_cast<int>(UsageError("--spool and --station go with a database --record"));
        }
        std::optional<corvanta::cli::EachOptions> commissioning;
        if (parser.isSet(each)) {
            commissioning.emplace();
            // By the device each stands for: a link or COMn to a device given
            // already would only find it held by the other line.
            std::vector<std::string> devices;
            for (const QString& given : ports) {
                const std::string device = corvanta::cli::DeviceOfPort(given.toStdString());
                const auto same = std::find(devices.begin(), devices.end(), device);
                if (same != devices.end()) {
                    const QString first = QString::fromStdString(commissioning->ports[same - devices.begin()]);
                    const QString alias = ": it is " + QString::fromStdString(device) + ", as --port " + first + " is";
                    return static_cast<int>(
                        UsageError("--port " + given + " is given twice" + (first == given ? QString() : alias)));
                }
                devices.push_back(device);
                commissioning->ports.push_back(given.toStdString());
            }
            const int gone = parser.value(goneAfter).toInt(&ok);
            if (!ok || gone < 1000 || gone > 600000) {
                return static_cast<int>(UsageError("--gone-after takes milliseconds from 1000 to 600000"));
            }
            commissioning->goneAfter = std::chrono::milliseconds(gone);
            for (const QString& given : records) {
                commissioning->records.push_back(given.toStdString());
            }
            if (parser.isSet(spool)) {
                commissioning->spool = parser.value(spool).toStdString();
            }
            if (parser.isSet(station)) {
                commissioning->station = parser.value(station).toStdString();
            }
        }
        return static_cast<int>(corvanta::cli::RunSave(
            options, assignments ? std::nullopt : std::optional(rest.front()), rest, commissioning));
    }
    if (name == "preset") {
        if (!expect(1)) {
            return static_cast<int>(UsageError("preset takes one value"));
        }
        return static_cast<int>(corvanta::cli::RunPreset(options, rest.front()));
    }
    std::optional<long long> answers;
    if (parser.isSet(count)) {
        const long long n = parser.value(count).toLongLong(&ok);
        if (!ok || n < 1) {
            return static_cast<int>(UsageError("--count takes a number of answers from 1 up"));
        }
        answers = n;
    }
    return static_cast<int>(corvanta::cli::RunWatch(options, answers));
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // The texts are UTF-8 (Chinese captions, 串口错误); the console shows
    // them as such only in this code page.
    SetConsoleOutputCP(CP_UTF8);
#else
    // Qt's own event loop instead of GLib's: a station starts one on every
    // line's thread, and Qt's sets up and wakes with less work. Nothing here
    // needs GLib.
    qputenv("QT_NO_GLIB", "1");
#endif
    corvanta::cli::GuardStandardStreams();
#if defined(CORVANTA_DATABASE_RECORD)
    corvanta::cli::ProvideDatabaseRecord();
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("corvanta-cli");
    QCoreApplication::setApplicationVersion(corvanta::kVersion);
#if defined(SIGPIPE)
    // A closed pipe is a write error, handled like any other output failure.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        return static_cast<int>(corvanta::cli::FinishOutput(static_cast<ExitCode>(Run(QCoreApplication::arguments()))));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvanta-cli: internal error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "corvanta-cli: internal error\n");
    }
    return static_cast<int>(ExitCode::Internal);
}
