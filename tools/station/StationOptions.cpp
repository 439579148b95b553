/*
 * Turns the station window's arguments into StationOptions, or into an error text, and supplies
 * the usage text. Nothing here prints or exits: a failure comes back as nullopt with error filled
 * in, and --help as a flag. The line settings are read once and then copied for each port.
 */
#include "tools/station/StationOptions.h"

#include <QCommandLineParser>

#include <algorithm>

#include "device/Parameters.h"
#include "tools/cli/CommandLine.h"
#include "tools/cli/Output.h"

namespace corvanta::station {

namespace {

// "4800, 9600, 19200, 38400, 57600 or 115200", from the register map's list.
std::string BaudRates()
{
    std::string text;
    for (std::size_t index = 0; index < kBaudRateItems.size(); ++index) {
        // The first item gets no separator and the last gets " or ". With six rates, indexes 1 to
        // 4 add ", " and index 5 adds " or ", since 5 + 1 equals the size. Testing index 0 first
        // keeps a one-item list free of a stray " or ".
        text += (index == 0 ? "" : index + 1 == kBaudRateItems.size() ? " or " : ", ") +
                std::string(kBaudRateItems[index].item);
    }
    return text;
}

}  // namespace

std::string StationUsage()
{
    return "usage: corvanta-station [--plan FILE] [--record FILE] [--port PORT]... [--baud BAUD]\n"
           "                        [--parity none|odd|even] [--address 0..247] [--start]\n"
           "  --plan FILE     the parameter file every unit is written with (the JSON of read --json)\n"
           "  --record FILE   the CSV file a row per unit is appended to\n"
           "  --port PORT     a line: COMn, a device path, tcp://HOST:PORT or modbus-tcp://HOST[:PORT]; repeatable\n"
           "  --baud BAUD     the units' baud rate on every --port: " + BaudRates() + " (115200 unless given)\n"
           "  --parity WORD   the units' parity on every --port (none unless given)\n"
           "  --address A     the units' address on every --port (0 unless given)\n"
           "  --start         starts commissioning at once\n";
}

std::optional<StationOptions> ParseStationOptions(const QStringList& arguments, std::string& error)
{
    QCommandLineParser parser;
    const QCommandLineOption plan("plan", {}, "FILE");
    const QCommandLineOption record("record", {}, "FILE");
    const QCommandLineOption port("port", {}, "PORT");
    const QCommandLineOption baud("baud", {}, "BAUD", "115200");
    const QCommandLineOption parity("parity", {}, "WORD", "none");
    const QCommandLineOption address("address", {}, "A", "0");
    const QCommandLineOption start("start");
    const QCommandLineOption help("help");
    parser.addOptions({plan, record, port, baud, parity, address, start, help});
    // parse reports a failure through its result, where process would end the program itself. It
    // skips the first list entry as the program's name, so one is put in front; without it the
    // first real argument would be lost.
    if (!parser.parse(QStringList{"corvanta-station"} + arguments)) {
        error = parser.errorText().toStdString();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "takes no arguments: '" + parser.positionalArguments().front().toStdString() + "'";
        return std::nullopt;
    }
    StationOptions options;
    options.help = parser.isSet(help);
    options.start = parser.isSet(start);
    // Tested with isSet so that an absent option stays nullopt. If the option is repeated, value
    // gives the last one.
    if (parser.isSet(plan)) {
        options.plan = parser.value(plan);
    }
    if (parser.isSet(record)) {
        options.record = parser.value(record);
    }
    cli::LineOptions line;
    // Runs even without a --port, so a refused word is reported in that case too.
    if (std::optional<std::string> refused =
            cli::ReadLineWords(parser.value(baud), parser.value(parity), parser.value(address), line)) {
        error = std::move(*refused);
        return std::nullopt;
    }
    // Only the port changes from one round to the next. "--baud 9600 --port COM3 --port COM4"
    // yields two entries, both at 9600, in the order given.
    for (const QString& given : parser.values(port)) {
        line.port = given.toStdString();
        options.lines.push_back(line);
    }
    if (options.start && options.lines.empty()) {
        error = "--start needs a --port";
        return std::nullopt;
    }
    return options;
}

}  // namespace corvanta::station
