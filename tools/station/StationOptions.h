#pragma once
// The station window's command line, as a station PC starts it at boot:
// --plan FILE --record FILE --port P ... [--baud B] [--parity P]
// [--address A] [--start]. --baud, --parity and --address apply to every
// --port given.

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "tools/cli/EncoderLine.h"

namespace corvanta::station {

struct StationOptions {
    std::optional<QString> plan;
    std::optional<QString> record;
    std::vector<cli::LineOptions> lines;
    bool start = false;
    bool help = false;
};

// arguments: without the program's name. Nothing, with why, for a bad one.
std::optional<StationOptions> ParseStationOptions(const QStringList& arguments, std::string& error);
// The text of --help.
std::string StationUsage();

}  // namespace corvanta::station
