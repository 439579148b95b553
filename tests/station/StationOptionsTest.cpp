// The station's command line: --baud, --parity and --address apply to every --port.

#include <gtest/gtest.h>

#include "tools/station/StationOptions.h"

namespace corvanta::station {
namespace {

// The settings stand after both ports on this command line, so the parser has to give them to
// ports it has already read, not just to ones that follow.
TEST(StationOptions, LineSettingsApplyToEveryPort)
{
    std::string error;
    const std::optional<StationOptions> options =
        ParseStationOptions({"--plan", "p.json", "--record", "r.csv", "--port", "/dev/ttyUSB0", "--port", "COM3",
                             "--baud", "38400", "--parity", "odd", "--address", "7", "--start"},
                            error);
    // Fatal, because the checks below dereference the result.
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->plan, "p.json");
    EXPECT_EQ(options->record, "r.csv");
    EXPECT_TRUE(options->start);
    // Also fatal: the next lines index both entries, which keep the order of the --port arguments.
    ASSERT_EQ(options->lines.size(), 2U);
    EXPECT_EQ(options->lines[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(options->lines[1].port, "COM3");
    for (const cli::LineOptions& line : options->lines) {
        EXPECT_EQ(line.settings.baudRate, 38400);
        EXPECT_EQ(line.settings.parity, Parity::Odd);
        EXPECT_EQ(line.address, 7);
    }
}

TEST(StationOptions, RefusesBadArguments)
{
    // Each case pairs arguments with a fragment of the message they must produce, so the rest of
    // the wording may change. Address 248 is one past the upper limit of 247.
    const std::vector<std::pair<QStringList, std::string>> cases{
        {{"--baud", "1200"}, "--baud takes"},
        {{"--parity", "mark"}, "--parity takes"},
        {{"--address", "248"}, "--address takes 0 to 247"},
        {{"--start"}, "--start needs a --port"},
        {{"stray"}, "takes no arguments"},
        {{"--frobnicate"}, "frobnicate"},
    };
    for (const auto& [arguments, expected] : cases) {
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search.
        std::string error;
        EXPECT_FALSE(ParseStationOptions(arguments, error)) << arguments.join(' ').toStdString();
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace corvanta::station
