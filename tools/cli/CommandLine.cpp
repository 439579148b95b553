/*
 * Turns the program's arguments into one call of a command's function. RunCommandLine parses
 * twice: first to find the command's name, then again with that command's own options added. After
 * that it checks the common options, fills a LineOptions and hands everything over as an
 * Invocation. The table kCommands ties each name to its help texts, its options, its rules for
 * ports and timeout, and its function. The small functions above the table check what is
 * particular to their command and pass typed values on to the Run functions. A usage error becomes
 * a message on standard error and an exit code.
 */
#include "tools/cli/CommandLine.h"

#include <QCommandLineOption>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "device/Parameters.h"
#include "protocol/Version.h"
#include "serial/TcpAddress.h"
#include "tools/cli/CaptureFile.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Commission.h"
#include "tools/cli/GatewayPort.h"
#include "tools/cli/Listen.h"
#include "tools/cli/RecordSink.h"
#include "tools/cli/Station.h"

namespace corvanta::cli {
namespace {

// Decodes UTF-8 into a QString of its own. The length is passed along because a string_view need
// not end in a null byte.
QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "a, b or c"
QString Alternatives(std::span<const std::string_view> words)
{
    QString text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator goes before each word but the first: " or " before the last, ", " before
        // the others. Two words give "a or b", one word stands alone, and no words give an empty
        // text.
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + Text(words[i]);
    }
    return text;
}

// Returns the code as well as printing, so that a check can end its function with one return
// statement. The message goes to standard error, which keeps it out of data a script reads from
// standard output.
ExitCode UsageError(const QString& message)
{
    std::fprintf(stderr, "corvanta-cli: %s\nTry 'corvanta-cli --help'.\n", message.toUtf8().constData());
    return ExitCode::Usage;
}

constexpr const char* kStopNote =
    "watch, listen and save --each end on any of these signals as their normal end. On every exit, on a signal\n"
    "too, the port is closed the normal way first, so the next program can open it.\n";

// Plain text, not derived from the code: a limit or wait changed elsewhere must be changed here
// too. The times are worked out from such values: 6 x 3 = 18 tries of 100 ms are 1.8 s of waiting
// within the "about 3 s", and 247 ids at 3000 ms are 741 s, the "about 12 minutes".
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
    "and --parity do not apply, and scan tries such a port once.\n"
    "modbus-tcp://HOST[:PORT]: a Modbus TCP gateway (port 502 unless given), which sends each request as an\n"
    "RTU frame to the unit id, --address. Only an answer with the request's transaction id, unit id and\n"
    "function (or its exception) counts. The gateway's exception 0x0B (the unit gave it no answer) or 0x0A\n"
    "(it has no path to the unit) ends with 4, in words naming the gateway and the unit; other exceptions\n"
    "with 5. The wait is 3000 ms unless --timeout gives one: room for the gateway's own wait and retries\n"
    "(mbusd's defaults take some 2.4 s), so that its 0x0B ends the wait rather than the tool. Many gateways\n"
    "take unit id 0, the default --address, as a broadcast and pass no answer back: give --address N, the\n"
    "unit's own address, or run scan. scan asks unit ids 1 to 247 one at a time, each until its answer, the\n"
    "gateway's 0x0B or the wait: at most 247 times the wait (about 12 minutes at 3000 ms) through a gateway\n"
    "that never answers for itself; one that answers 0x0B ends each id sooner. The gateway sets the line:\n"
    "--baud and --parity do not apply, and a save that changes the unit's baud rate or parity is refused (7)\n"
    "unless --gateway-will-be-reset says the gateway's line will be set to them. A connection refused,\n"
    "unreachable or dropped is a port failure (3).\n"
    "listen sends nothing and drops RTS: it cuts frames by the length their function implies (3, 6, 16 and\n"
    "exceptions) with a good CRC, else at 50 ms of silence, with the host's receive times; --address picks\n"
    "the frames of one address. --pcap carries each RTU frame as Modbus/TCP (unit id = address) in a\n"
    "made-up TCP packet, requests to port 502, the CRC and the silence before it in the packet's comment.\n";

// The parser's own text lists just the options added to it so far, so a command's options show
// because RunCommandLine added them before calling this. The list of commands appears only when
// none was named; exit codes, signals and rules follow in both cases.
std::string HelpText(const QCommandLineParser& parser, const Command* command, std::span<const Command> commands)
{
    std::string text = parser.helpText().toStdString();
    if (command == nullptr) {
        std::vector<HelpRow> rows;
        for (const Command& c : commands) {
            // A row copies the name but only views the summary, so the summary's text must live
            // until AlignedRows has built its string.
            rows.push_back({std::string(c.name), c.summary});
        }
        text += "\nCommands:\n" + AlignedRows(rows) + "\n'corvanta-cli COMMAND --help' shows a command's options.\n";
    }
    std::vector<HelpRow> codes;
    for (const ExitCode code : ExitCodes()) {
        codes.push_back({std::to_string(static_cast<int>(code)), Meaning(code)});
    }
    return text + "\nExit codes:\n" + AlignedRows(codes) + kStopNote + "\n" + kRules;
}

// The name must match exactly, letter case included. The result points into the caller's span, so
// it is good only as long as that table is; null means no command has the name.
const Command* FindCommand(std::span<const Command> commands, const QString& name)
{
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& command) { return name == Text(command.name); });
    return found == commands.end() ? nullptr : &*found;
}

// An option with an empty value name becomes a switch to Qt and takes no value. An empty default
// value means no default at all, so values() of an option that was not given is an empty list.
QCommandLineOption OptionOf(const CommandOption& option)
{
    return QCommandLineOption(Text(option.name), Text(option.description), Text(option.valueName),
                              Text(option.defaultValue));
}

// The commands' own options and arguments.

constexpr CommandOption kJson{"json", "Print JSON."};
constexpr CommandOption kEach{"each", "Commissioning: apply FILE to one unit after another, each verified, until "
                                      "interrupted; a unit counts as unplugged after --gone-after without an "
                                      "answer. Ends with a summary."};
// The default lets SaveCommand convert the value without asking whether the option was given. The
// lower limit is repeated in its check, which also sets an upper one of 600000.
constexpr CommandOption kGoneAfter{"gone-after", "With --each: a unit counts as unplugged after MS without an "
                                                 "answer (at least 1000, default 1000).",
                                   "ms", "1000"};
constexpr CommandOption kRecord{"record", "With --each: append a CSV row per unit to FILE (time, port, unit, "
                                          "result, message and every key's value read back), or a row to the "
                                          "table commissioning of a PostgreSQL database given as "
                                          "postgresql://USER@HOST[:PORT]/DB[?sslmode=...]; the password comes "
                                          "from ~/.pgpass or PGPASSWORD, never from the URI; connect_timeout "
                                          "1 to 60 s, default 5. Twice: a FILE and a database.",
                                "FILE|URI"};
constexpr CommandOption kSpool{"spool", "With a database --record: the local file its rows are kept in until the "
                                        "server has them (default: record-spool.sqlite in the user's data "
                                        "folder); one station at a time.",
                               "FILE"};
constexpr CommandOption kStation{"station", "With a database --record: the station's name in its rows (default: "
                                            "the host name).",
                                 "NAME"};
constexpr CommandOption kCount{"count", "Stop after N answers.", "N"};
constexpr CommandOption kGatewayReset{"gateway-will-be-reset",
                                      "Through a modbus-tcp:// gateway: let a save change the unit's baud rate or "
                                      "parity, which takes the unit off the gateway's line until that is set to "
                                      "them (without it such a save is refused)."};
// Has the same name as kRecord but a help text of its own. The two do not clash, because only the
// options of the command named are added to the parser, and look-up goes by name.
constexpr CommandOption kUploadRecord{"record", "The database whose rows wait in the spool, as save --each "
                                                "--record gave it: postgresql://USER@HOST[:PORT]/DB[?...].",
                                      "URI"};
constexpr CommandOption kUploadSpool{"spool", "The spool the rows wait in (default: record-spool.sqlite in the "
                                              "user's data folder).",
                                     "FILE"};

constexpr CommandOption kFrameJson{"json", "One JSON object per frame per line."};
constexpr CommandOption kFrameCount{"count", "Stop after N frames shown.", "N"};
constexpr CommandOption kSeconds{"seconds", "Stop after S seconds.", "S"};

// These lists decide which options the parser knows for a command. A function that asks for an
// option missing from its command's list gets "not set" and a Qt warning, so a new option must be
// added here as well.
constexpr CommandOption kJsonOnly[] = {kJson};
constexpr CommandOption kSaveOptions[] = {kEach, kGoneAfter, kRecord, kSpool, kStation, kGatewayReset};
constexpr CommandOption kWatchOptions[] = {kCount};
constexpr CommandOption kListenOptions[] = {kFrameJson, kFrameCount, kSeconds};
constexpr CommandOption kUploadOptions[] = {kUploadRecord, kUploadSpool};

constexpr CommandArgument kSaveArguments[] = {
    {"FILE|KEY=VALUE...", "A JSON file as read --json writes it (all keys or some), or KEY=VALUE pairs; a list "
                          "takes its item text, its code or the word of --parity."},
};
constexpr CommandArgument kPresetArguments[] = {{"N", "The position to set."}};

// The commands' functions.

ExitCode PortsCommand(const Invocation& call)
{
    return RunPorts(call.IsSet(kJson));
}

ExitCode ReadCommand(const Invocation& call)
{
    return RunRead(call.line, call.IsSet(kJson));
}

// Settles which form of save is meant and which options go together before RunSave is called. The
// checks lean on each other, so their order matters: later ones count on what earlier ones
// refused.
ExitCode SaveCommand(const Invocation& call)
{
    const QStringList& rest = call.arguments;
    if (rest.isEmpty()) {
        return UsageError("save needs a FILE or KEY=VALUE pairs");
    }
    // The first argument alone decides the form: with an "=" anywhere in it, all arguments are
    // taken as pairs. So "baud=9600 parity=even" is two pairs, while "unit.json" must stand alone.
    const bool assignments = rest.front().contains('=');
    if (!assignments && rest.size() != 1) {
        return UsageError("save takes one FILE, or KEY=VALUE pairs");
    }
    if (call.IsSet(kEach) && assignments) {
        return UsageError("--each takes a FILE");
    }
    // --spool and --station need no mention here: further down they are refused without a database
    // --record, and --record without --each is refused at this point.
    if (!call.IsSet(kEach) && (call.IsSet(kGoneAfter) || call.IsSet(kRecord))) {
        return UsageError("--gone-after and --record go with --each");
    }
    // values() keeps every occurrence in the order given, where Value would give just the last
    // one. Without --record the list is empty, and the counts below are 0.
    const QStringList records = call.parser.values(Text(kRecord.name));
    const auto databases =
        std::ranges::count_if(records, [](const QString& given) { return IsDatabaseUri(given.toStdString()); });
    // Passes none, one FILE, one database, or one of each (size 2, databases 1). Two files (2, 0)
    // fail the last test, two databases (2, 2) the middle one, and three of anything the first.
    if (records.size() > 2 || databases > 1 || (records.size() == 2 && databases == 0)) {
        return UsageError("--record takes one FILE, one database, or one of each");
    }
    if (databases == 0 && (call.IsSet(kSpool) || call.IsSet(kStation))) {
        return UsageError("--spool and --station go with a database --record");
    }
    // A copy, since the invocation is const and --gateway-will-be-reset has to change a field of
    // the line.
    LineOptions line = call.line;
    if (call.IsSet(kGatewayReset)) {
        // One gateway among the ports is enough, so save --each can mix gateways and serial ports
        // and still take the option.
        if (std::none_of(call.ports.begin(), call.ports.end(),
                         [](const QString& given) { return IsGatewayPort(given.toStdString()); })) {
            return UsageError("--gateway-will-be-reset goes with a modbus-tcp:// port");
        }
        line.gatewayWillBeReset = true;
    }
    // Stays empty for a single save; a value is what tells RunSave that --each was given.
    std::optional<EachOptions> commissioning;
    if (call.IsSet(kEach)) {
        commissioning.emplace();
        // By the device each stands for: a link or COMn to a device given
        // already would only find it held by the other line.
        std::vector<std::string> devices;
        for (const QString& given : call.ports) {
            const std::string device = DeviceOfPort(given.toStdString());
            // devices and commissioning->ports grow in step, so the index of a device found here
            // is also the index of the port first given for it. If A and B both stand for device
            // D, B is found at index 0 and the message says B is D, as --port A is. When the two
            // are spelled alike, that explanation is left out.
            const auto same = std::find(devices.begin(), devices.end(), device);
            if (same != devices.end()) {
                const QString first = QString::fromStdString(commissioning->ports[same - devices.begin()]);
                const QString alias = ": it is " + QString::fromStdString(device) + ", as --port " + first + " is";
                return UsageError("--port " + given + " is given twice" + (first == given ? QString() : alias));
            }
            devices.push_back(device);
            commissioning->ports.push_back(given.toStdString());
        }
        bool ok = false;
        // Text that is no whole number leaves ok false. The upper limit is ten minutes.
        const int gone = call.Value(kGoneAfter).toInt(&ok);
        if (!ok || gone < 1000 || gone > 600000) {
            return UsageError("--gone-after takes milliseconds from 1000 to 600000");
        }
        commissioning->goneAfter = std::chrono::milliseconds(gone);
        for (const QString& given : records) {
            commissioning->records.push_back(given.toStdString());
        }
        // The spool and the station are set only when given; otherwise the fields keep what
        // EachOptions starts them with.
        if (call.IsSet(kSpool)) {
            commissioning->spool = call.Value(kSpool).toStdString();
        }
        if (call.IsSet(kStation)) {
            commissioning->station = call.Value(kStation).toStdString();
        }
    }
    // No file name means that rest holds KEY=VALUE pairs. With a file, rest holds just that same
    // name.
    return RunSave(line, assignments ? std::nullopt : std::optional(rest.front()), rest, commissioning);
}

ExitCode PresetCommand(const Invocation& call)
{
    // Only the number of arguments is checked here. The text goes to RunPreset as it was typed.
    if (call.arguments.size() != 1) {
        return UsageError("preset takes one value");
    }
    return RunPreset(call.line, call.arguments.front());
}

ExitCode WatchCommand(const Invocation& call)
{
    // Without --count this stays empty, which is not the same as 0: a count of 0 is refused below.
    std::optional<long long> answers;
    if (call.IsSet(kCount)) {
        bool ok = false;
        const long long n = call.Value(kCount).toLongLong(&ok);
        if (!ok || n < 1) {
            return UsageError("--count takes a number of answers from 1 up");
        }
        answers = n;
    }
    return RunWatch(call.line, answers);
}

ExitCode ScanCommand(const Invocation& call)
{
    // Takes all the ports named, while call.line.port holds only the first of them. The rest of
    // call.line, such as the timeout, is shared by all.
    std::vector<std::string> scanned;
    for (const QString& given : call.ports) {
        scanned.push_back(given.toStdString());
    }
    return RunScan(call.line, scanned, call.IsSet(kJson));
}

ExitCode ListenCommand(const Invocation& call)
{
    // A gateway answers for its units and carries nobody else's traffic.
    if (IsGatewayPort(call.line.port)) {
        return UsageError("listen takes a serial port or tcp://HOST:PORT, not a gateway's modbus-tcp://");
    }
    ListenOptions listen;
    listen.json = call.IsSet(kFrameJson);
    // Every address unless one is picked.
    if (call.parser.isSet("address")) {
        // The line's address is 0 both without --address and with --address 0, so only the parser
        // can tell "every address" from "address 0".
        listen.address = call.line.address;
    }
    bool ok = false;
    if (call.IsSet(kFrameCount)) {
        const long long n = call.Value(kFrameCount).toLongLong(&ok);
        if (!ok || n < 1) {
            return UsageError("--count takes a number of frames from 1 up");
        }
        listen.count = n;
    }
    if (call.IsSet(kSeconds)) {
        const double seconds = call.Value(kSeconds).toDouble(&ok);
        if (!ok || seconds <= 0 || seconds > 1e6) {
            return UsageError("--seconds takes a number of seconds above 0");
        }
        // Fractions are allowed and cut to whole milliseconds: 2.5 gives 2500. The limit of 1e6
        // seconds keeps the product at 1e9 at most, well within the range of the conversion.
        listen.span = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    return RunListen(call.line, listen);
}

ExitCode UploadCommand(const Invocation& call)
{
    if (!call.arguments.isEmpty()) {
        return UsageError("upload takes no arguments");
    }
    const std::string uri = call.Value(kUploadRecord).toStdString();
    if (!IsDatabaseUri(uri)) {
        return UsageError("upload takes --record postgresql://USER@HOST[:PORT]/DB");
    }
    DatabaseRecordOptions options;
    options.uri = uri;
    options.lastTry = false;
    if (call.IsSet(kUploadSpool)) {
        options.spool = call.Value(kUploadSpool).toStdString();
    }
    return RunUpload(options);
}

using namespace std::chrono_literals;

// The preset's range is the parameter's own.
const std::string kPresetSummary =
    "Preset the position counter to N (0 to " + std::to_string(PresetParameter().Max()) + ").";

// Must come after kPresetSummary: globals of one source file are initialized in the order they are
// written, and the preset row views that string's text. Names must be unique, since FindCommand
// stops at the first match. The fields of a row have to follow the order in which Command declares
// them.
const Command kCommands[] = {
    {.name = "ports",
     .summary = "List the ports that can be opened, as the window lists them, with their devices.",
     .options = kJsonOnly,
     .lineSettings = false,
     .run = PortsCommand},
    {.name = "read",
     .summary = "Read the configuration and the position; --json prints one object that save accepts back.",
     .options = kJsonOnly,
     .run = ReadCommand},
    {.name = "save",
     .summary = "Write values from a JSON FILE, or KEY=VALUE pairs, over the values read from the device, then "
                "read back and compare.",
     .arguments = kSaveArguments,
     .options = kSaveOptions,
     .ports = PortCount::SeveralWithEach,
     .run = SaveCommand},
    {.name = "preset",
     .summary = kPresetSummary,
     .arguments = kPresetArguments,
     .run = PresetCommand},
    {.name = "watch",
     .summary = "Poll the position every 200 ms; one line per answer.",
     .options = kWatchOptions,
     .run = WatchCommand},
    // Short waits: 18 settings must fit in a few seconds.
    {.name = "scan",
     .summary = "Find the units on the given ports whatever their baud rate and parity, and read each one found.",
     .options = kJsonOnly,
     .ports = PortCount::Several,
     .lineSettings = false,
     .timeout = 100ms,
     .run = ScanCommand},
    {.name = "listen",
     .summary = "Listen to the line without sending anything: each frame another master and its units put on it, "
                "paired and decoded by name; a summary at the end.",
     .options = kListenOptions,
     .run = ListenCommand},
    {.name = "upload",
     .summary = "Send the rows of a database --record that wait in the spool: exit 0 when all went, 3 when the "
                "server cannot be reached, 7 when it refuses them.",
     .options = kUploadOptions,
     .lineSettings = false,
     .run = UploadCommand},
};

}  // namespace

// True only for an option that was typed: a default value does not count as set.
bool Invocation::IsSet(const CommandOption& option) const
{
    return parser.isSet(Text(option.name));
}

// Gives the default when the option was not typed, and the last value when it was typed more than
// once.
QString Invocation::Value(const CommandOption& option) const
{
    return parser.value(Text(option.name));
}

// The table lasts as long as the program, so the span and pointers into it can be kept.
std::span<const Command> Commands()
{
    return kCommands;
}

std::string AlignedRows(std::span<const HelpRow> rows)
{
    // Widths are counted in bytes, so the columns line up for ASCII names.
    std::size_t width = 0;
    for (const HelpRow& row : rows) {
        width = std::max(width, row.name.size());
    }
    std::string text;
    for (const HelpRow& row : rows) {
        // Padding fills up to the longest name plus two. With "ports" (5) and "preset" (6),
        // "ports" gets 6 - 5 + 2 = 3 blanks and "preset" gets 2, so both texts start in the same
        // column. No rows give an empty string.
        text += "  " + row.name + std::string(width - row.name.size() + 2, ' ') + std::string(row.text) + "\n";
    }
    return text;
}

// All three words are checked before line is touched, so a refusal leaves it as it was. They are
// checked in the order baud, parity, address, and only the first bad one is reported.
std::optional<std::string> ReadLineWords(const QString& baud, const QString& parity, const QString& address,
                                         LineOptions& line)
{
    // Compares the item's text, not a number, so the word has to be spelled just as the item is.
    const auto baudRate = std::ranges::find(kBaudRateItems, baud.toStdString(), &LineItem<std::int32_t>::item);
    if (baudRate == kBaudRateItems.end()) {
        return ("--baud takes " + Alternatives(BaudParameter().items) + ", not '" + baud + "'").toStdString();
    }
    const std::optional<Parity> parityNamed = ParityNamed(parity.toStdString());
    if (!parityNamed) {
        const auto words = kParityWords | std::views::values;
        // Alternatives takes a span, which needs its elements side by side in memory. The view
        // over the pairs' second halves cannot offer that, so the words are gathered in a vector
        // first.
        const std::vector<std::string_view> parities(words.begin(), words.end());
        return ("--parity takes " + Alternatives(parities) + ", not '" + parity + "'").toStdString();
    }
    bool ok = false;
    const int unitAddress = address.toInt(&ok);
    if (!ok || unitAddress < 0 || unitAddress > 247) {
        return ("--address takes 0 to 247, not '" + address + "'").toStdString();
    }
    line.settings.baudRate = baudRate->setting;
    line.settings.parity = *parityNamed;
    // The cast loses nothing: the check above has kept the number between 0 and 247.
    line.address = static_cast<std::uint8_t>(unitAddress);
    return std::nullopt;
}

// Goes from parsing to help and version, then ports, timeout, line words, arguments and capture,
// and last to the command. Each step may end the run with an exit code, so the command's function
// sees only common options that passed.
ExitCode RunCommandLine(const QStringList& arguments, std::span<const Command> commands)
{
    QCommandLineParser parser;
    // Makes -baud mean the same as --baud. By default Qt would read it as the short options b, a,
    // u and d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Show this help and the exit codes.");
    const QCommandLineOption version("version", "Show the version.");
    const QCommandLineOption port("port",
                                  "The port: COMn, mapped as in the window, a device path, tcp://HOST:PORT for a "
                                  "serial server in raw mode, or modbus-tcp://HOST[:PORT] for a Modbus TCP gateway "
                                  "(PORT 502 unless given; default COM1); scan and save --each take several.",
                                  "port", "COM1");
    // No default value: without it, the command's own wait or the line's.
    const QCommandLineOption timeout("timeout", "Milliseconds to wait for each answer to begin (default 400; scan: 100; on a "
                                                "modbus-tcp:// port 3000, scan too).", "ms");
    const QCommandLineOption trace("trace", "Every frame sent and received, in hex with millisecond times, on standard error.");
    // The unit's own items: the command line's words for them.
    const std::span<const std::string_view> baudRates = BaudParameter().items;
    // The choices in the help come from the unit's own list, so they follow a change to it. The
    // default is a fixed word, though, and must remain one that ReadLineWords accepts.
    const QCommandLineOption baud("baud", "The unit's baud rate: " + Alternatives(baudRates) + " (default 115200).",
                                  "N", "115200");
    const auto parityWords = kParityWords | std::views::values;
    const std::vector<std::string_view> parities(parityWords.begin(), parityWords.end());
    const QCommandLineOption parity("parity", "The unit's parity: " + Alternatives(parities) + " (default none).",
                                    "parity", "none");
    const QCommandLineOption address("address", "The address requests go to, 0 to 247 (default 0, which every unit answers; "
                                     "through a modbus-tcp:// gateway give the unit's own: many take unit id 0 as a "
                                     "broadcast).",
                                     "N", "0");
    const QCommandLineOption pcap("pcap", "Every frame of the run, with its time and direction, into a pcapng FILE that "
                                          "Wireshark and tshark decode as Modbus; - for standard output (the data "
                                          "then goes to standard error).",
                                  "FILE");
    // The common options must be known before the first parse. In "--port COM3 read" the parser
    // has to know that --port takes a value, or COM3 would be taken for the command.
    parser.addOptions({help, version, port, timeout, trace, baud, parity, address, pcap});
    std::vector<std::string_view> names;
    for (const Command& command : commands) {
        names.push_back(command.name);
    }
    parser.addPositionalArgument("command", Alternatives(names) + ".");

    // First only the command, so its own options can be added before the real parse.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // The result is ignored on purpose: a command's own option is still unknown here, and the
    // second parse reports real errors. Everything after the first plain word counts as plain too,
    // so "read --json" yields "read" first. An own option with a value belongs after the command:
    // in "--count 5 watch" this pass would find 5 as the command.
    parser.parse(arguments);
    const QStringList first = parser.positionalArguments();
    const Command* command = first.isEmpty() ? nullptr : FindCommand(commands, first.front());
    if (!first.isEmpty() && command == nullptr) {
        return UsageError("unknown command '" + first.front() + "'");
    }
    // Back to reading options wherever they stand. Otherwise the --json in "read --json" would be
    // an argument in the second parse as well.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    if (command != nullptr) {
        // Replaces the general "command" entry, so that the usage line shows the command's name
        // followed by its own arguments.
        parser.clearPositionalArguments();
        parser.addPositionalArgument(Text(command->name), Text(command->summary));
        for (const CommandArgument& argument : command->arguments) {
            parser.addPositionalArgument(Text(argument.name), Text(argument.description));
        }
        // A command's option must not reuse the name of a common one: the parser refuses to add a
        // name it already has.
        for (const CommandOption& option : command->options) {
            parser.addOption(OptionOf(option));
        }
    }
    if (!parser.parse(arguments)) {
        return UsageError(parser.errorText());
    }
    // Asked before anything is required, so "save --help" works without a FILE and --help alone
    // without a command. An unknown option still wins, since the parse above has already failed on
    // it. With both --help and --version, help is shown.
    if (parser.isSet(help)) {
        Print(HelpText(parser, command, commands));
        return ExitCode::Ok;
    }
    if (parser.isSet(version)) {
        Print(std::string("corvanta-cli ") + kVersion + "\n");
        return ExitCode::Ok;
    }
    if (command == nullptr) {
        return UsageError("no command given");
    }

    const QString name = Text(command->name);
    LineOptions line;
    // Anchored at both ends, so "com3" passes, but "COM" and "COM3x" do not. Static, so the
    // pattern is built only once.
    static const QRegularExpression comPort("^COM[0-9]+$", QRegularExpression::CaseInsensitiveOption);
    const QStringList ports = parser.values(port).isEmpty() ? QStringList{"COM1"} : parser.values(port);
    for (const QString& given : ports) {
        if (IsTcpPort(given.toStdString())) {
            if (!ParseTcpPort(given.toStdString())) {
                return UsageError("--port takes tcp://HOST:PORT with a port from 1 to 65535, not '" + given + "'");
            }
        } else if (IsGatewayPort(given.toStdString())) {
            if (!GatewayConnection(given.toStdString())) {
                return UsageError("--port takes modbus-tcp://HOST[:PORT] with a port from 1 to 65535, not '" + given +
                                  "'");
            }
        } else if (!IsDevicePath(given.toStdString()) && !comPort.match(given).hasMatch()) {
            return UsageError("--port takes COMn, a device path, tcp://HOST:PORT or modbus-tcp://HOST[:PORT], not '" +
                              given + "'");
        }
    }
    // --each is looked up only for a command with SeveralWithEach, because the parser would warn
    // about an option it does not know. Two ports thus pass for scan and for save --each, and are
    // refused for read or a plain save.
    const bool severalPorts = command->ports == PortCount::Several ||
                              (command->ports == PortCount::SeveralWithEach && parser.isSet(Text(kEach.name)));
    if (ports.size() > 1 && !severalPorts) {
        return UsageError("only scan and save --each take more than one --port");
    }
    // Only the first port goes into the line; a command that takes several reads the invocation's
    // ports instead.
    line.port = ports.front().toStdString();
    // The wait comes from --timeout if given, else from the command's row, else from the line's
    // own default. For scan that is 100 ms until --timeout says otherwise.
    line.timeout = command->timeout.value_or(line.timeout);
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int ms = parser.value(timeout).toInt(&ok);
        if (!ok || ms < 1 || ms > 60000) {
            return UsageError("--timeout takes milliseconds from 1 to 60000");
        }
        line.timeout = std::chrono::milliseconds(ms);
        // Only a typed --timeout changes the gateway's wait. A command's own short wait, such as
        // scan's 100 ms, is deliberately not copied, as a gateway needs longer to answer.
        line.gatewayTimeout = line.timeout;
    }
    line.trace = parser.isSet(trace);
    // Options that were not typed bring their defaults 115200, none and 0, so the line is filled
    // in every case, even for commands that make no use of these settings.
    if (const std::optional<std::string> refused =
            ReadLineWords(parser.value(baud), parser.value(parity), parser.value(address), line)) {
        return UsageError(QString::fromStdString(*refused));
    }
    // Has to ask whether the options were typed, since their values are never missing. Refusing
    // them tells the user that they would have had no effect.
    if (!command->lineSettings && (parser.isSet(baud) || parser.isSet(parity) || parser.isSet(address))) {
        return UsageError(name + " takes no --baud, --parity or --address");
    }
    // A serial server's or gateway's own line settings reach the unit; these cannot change them.
    for (const QString& given : ports) {
        // A notice only; the run goes on. --address is not mentioned because it still picks the
        // unit behind a server or gateway.
        const bool gateway = IsGatewayPort(given.toStdString());
        if ((IsTcpPort(given.toStdString()) || gateway) && (parser.isSet(baud) || parser.isSet(parity))) {
            std::fprintf(stderr, "corvanta-cli: --baud and --parity do not apply to %s: the %s's own line settings do\n",
                         given.toUtf8().constData(), gateway ? "gateway" : "serial server");
        }
    }

    // The first plain word is the command itself. Commands that list no arguments are checked here
    // for all of them; the others, such as save and preset, check their own number.
    const QStringList rest = parser.positionalArguments().mid(1);
    if (command->arguments.empty() && !rest.isEmpty()) {
        return UsageError(name + " takes no arguments");
    }
    // Refused before anything is sent, as a record file is.
    if (parser.isSet(pcap)) {
        // Opened after the common checks because opening replaces an existing file: a mistyped
        // --baud ends the run with the earlier capture still there. A null result comes with the
        // failure filled in, which Report needs.
        std::optional<Failure> failure;
        line.capture = CaptureFile::Open(parser.value(pcap).toStdString(), failure);
        if (!line.capture) {
            return Report(*failure);
        }
        // Must happen before the command prints anything, or its text would land in the middle of
        // the capture's bytes.
        if (line.capture->ToStandardOutput()) {
            PrintToStandardError();
        }
    }
    // The invocation refers to the command and the parser, which outlive the call, but holds a
    // copy of the line. The local line keeps its share of the capture, so the capture can still be
    // asked for its state afterwards.
    const ExitCode code = command->run(Invocation{*command, parser, line, ports, rest});
    if (line.capture) {
        // A failed write decides the exit code even when the command succeeded, because the
        // capture the user asked for is not complete.
        if (const std::optional<Failure> failure = line.capture->WriteFailure()) {
            return Report(*failure);
        }
    }
    return code;
}

}  // namespace corvanta::cli
