// The command line's structure: every command reaches its own function and
// no other, the help lines up names of any length, and the manual page's
// EXIT STATUS lists the program's own codes with their meanings; and the
// form of a gateway port.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/cli/CommandLine.h"

namespace corvanta::cli {

// An exit code as its number, in a failure's message.
void PrintTo(ExitCode code, std::ostream* out)
{
    *out << static_cast<int>(code);
}

namespace {

// A row can neither leave its function out nor give a null one.
static_assert(!std::is_default_constructible_v<Handler>);
static_assert(!std::is_constructible_v<Handler, std::nullptr_t>);
static_assert(!std::is_constructible_v<Handler, Handler::Function*>);

TEST(CommandTable, EveryCommandHasANameASummaryAndAFunctionOfItsOwn)
{
    const std::span<const Command> commands = Commands();
    ASSERT_FALSE(commands.empty());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_FALSE(commands[i].name.empty());
        EXPECT_FALSE(commands[i].summary.empty()) << commands[i].name;
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(commands[i].name, commands[j].name);
            EXPECT_FALSE(commands[i].run == commands[j].run)
                << commands[i].name << " runs the function of " << commands[j].name;
        }
    }
}

// What the fake commands were run with.
std::vector<std::string> gRan;
QStringList gArguments;

template <ExitCode code>
ExitCode Fake(const Invocation& invocation)
{
    gRan.emplace_back(invocation.command.name);
    gArguments = invocation.arguments;
    return code;
}

constexpr CommandArgument kAnything[] = {{"ARG...", "Anything."}};
// The last is watch, where a command without a branch of its own once ended up.
constexpr Command kFakes[] = {
    {.name = "first", .summary = "The first.", .run = Fake<ExitCode::Refused>},
    {.name = "commission", .summary = "A name of ten letters.", .arguments = kAnything,
     .run = Fake<ExitCode::Mismatch>},
    {.name = "watch", .summary = "The last.", .run = Fake<ExitCode::UnitsFailed>},
};

struct DispatchCase {
    const char* name;
    QStringList arguments;  // after the program's name
    ExitCode code;
    std::vector<std::string> ran;
    QStringList passed;  // the arguments the command got
};

void PrintTo(const DispatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class Dispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Dispatch, ACommandRunsItsOwnFunctionAndNoOther)
{
    gRan.clear();
    gArguments.clear();
    const DispatchCase& c = GetParam();
    EXPECT_EQ(RunCommandLine(QStringList{"corvanta-cli"} + c.arguments, kFakes), c.code);
    EXPECT_EQ(gRan, c.ran);
    EXPECT_EQ(gArguments, c.passed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Dispatch,
    ::testing::Values(DispatchCase{"First", {"first"}, ExitCode::Refused, {"first"}, {}},
                      DispatchCase{"LongName", {"--timeout", "50", "commission", "a", "b"}, ExitCode::Mismatch,
                                   {"commission"}, {"a", "b"}},
                      DispatchCase{"Last", {"watch"}, ExitCode::UnitsFailed, {"watch"}, {}},
                      DispatchCase{"Unknown", {"wat"}, ExitCode::Usage, {}, {}},
                      DispatchCase{"None", {}, ExitCode::Usage, {}, {}},
                      DispatchCase{"NoArgumentsTaken", {"first", "x"}, ExitCode::Usage, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AlignCase {
    const char* name;
    std::vector<HelpRow> rows;
    const char* text;
};

void PrintTo(const AlignCase& c, std::ostream* out)
{
    *out << c.name;
}

class Align : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Align, EachTextTwoBlanksAfterTheLongestName)
{
    EXPECT_EQ(AlignedRows(GetParam().rows), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Align,
    ::testing::Values(AlignCase{"Commands", {{"ports", "a"}, {"preset", "b"}}, "  ports   a\n  preset  b\n"},
                      AlignCase{"NameOfNine", {{"read", "a"}, {"calibrate", "b"}}, "  read       a\n  calibrate  b\n"},
                      AlignCase{"NameOfTen", {{"commission", "a"}, {"read", "b"}},
                                "  commission  a\n  read        b\n"},
                      AlignCase{"ExitCodes", {{"0", "done"}, {"10", "x"}, {"143", "y"}},
                                "  0    done\n  10   x\n  143  y\n"},
                      AlignCase{"None", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Help, ListsCommandsOfAnyLengthAligned)
{
    ExitCode code = ExitCode::Internal;
    ::testing::internal::CaptureStdout();
    EXPECT_NO_THROW(code = RunCommandLine({"corvanta-cli", "--help"}, kFakes));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, ExitCode::Ok);
    EXPECT_NE(out.find("Commands:\n"
                       "  first       The first.\n"
                       "  commission  A name of ten letters.\n"
                       "  watch       The last.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Exit codes:\n  0    done\n  1    internal error\n"), std::string::npos) << out;
}

// A line of the manual page in plain text, its font requests and escapes gone.
std::string Plain(const std::string& line)
{
    std::string text = line;
    if (line.starts_with('.')) {
        // .B and .I set their words in one font, blanks between; .BR and the
        // like alternate fonts from word to word with none.
        const std::size_t blank = std::min(line.find(' '), line.size());
        const std::string between = blank == 2 ? " " : "";
        std::istringstream words(line.substr(blank));
        text.clear();
        for (std::string word; words >> std::ws && words.peek() != EOF;) {
            if (words.peek() == '"') {
                words.get();
                std::getline(words, word, '"');
            } else {
                words >> word;
            }
            text += (text.empty() ? "" : between) + word;
        }
    }
    for (const auto& [escape, plain] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(lq", "\u201c"},
                                        {"\\(rq", "\u201d"}, {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""},
                                        {"\\fP", ""}, {"\\&", ""}}) {
        for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at + plain.size())) {
            text.replace(at, escape.size(), plain);
        }
    }
    return text;
}

struct Entry {
    int code;
    std::string text;
};

// The entries of the page's EXIT STATUS: ".TP", ".B code", then its text up
// to the next entry or paragraph.
std::vector<Entry> ExitStatus(const std::string& page)
{
    std::istringstream lines(page);
    std::string line;
    while (std::getline(lines, line) && line != ".SH EXIT STATUS") {
    }
    std::vector<Entry> entries;
    bool inEntry = false;
    while (std::getline(lines, line) && !line.starts_with(".SH")) {
        if (line == ".TP" && std::getline(lines, line)) {
            EXPECT_TRUE(line.starts_with(".B ")) << line;
            entries.push_back({std::stoi(line.substr(3)), {}});
            inEntry = true;
        } else if (line.starts_with(".PP")) {
            inEntry = false;
        } else if (inEntry && !line.starts_with(".\\\"")) {
            std::string& text = entries.back().text;
            text += (text.empty() ? "" : " ") + Plain(line);
        }
    }
    return entries;
}

TEST(ExitCodes, TheManPageListsEachCodeAndBeginsItsEntryWithTheMeaning)
{
    QFile file(CORVANTA_SOURCE_DIR "/man/corvanta-cli.1");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<Entry> entries = ExitStatus(file.readAll().toStdString());
    std::vector<int> listed;
    for (const Entry& entry : entries) {
        listed.push_back(entry.code);
    }
    std::vector<int> codes;
    for (const ExitCode code : ExitCodes()) {
        codes.push_back(static_cast<int>(code));
    }
    ASSERT_EQ(listed, codes);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The meaning as a sentence, its first letter as it is or capital.
        const std::string& text = entries[i].text;
        std::string sentence = std::string(Meaning(static_cast<ExitCode>(entries[i].code))) + ".";
        if (!text.starts_with(sentence)) {
            sentence.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence.front())));
        }
        EXPECT_TRUE(text.starts_with(sentence) && (text.size() == sentence.size() || text[sentence.size()] == ' '))
            << entries[i].code << ": \"" << text << "\" does not begin with \"" << sentence << "\"";
    }
}

TEST(GatewayPorts, ConnectToTheirPortOr502)
{
    const struct {
        const char* port;
        const char* connection;  // "" when the port is refused
    } cases[] = {
        {"modbus-tcp://plc", "tcp://plc:502"},
        {"modbus-tcp://10.0.0.7:1502", "tcp://10.0.0.7:1502"},
        {"modbus-tcp://[::1]", "tcp://[::1]:502"},
        {"modbus-tcp://[::1]:7", "tcp://[::1]:7"},
        // An IPv6 address needs its brackets; a port is 1 to 65535.
        {"modbus-tcp://::1", ""},
        {"modbus-tcp://plc:0", ""},
        {"modbus-tcp://plc:", ""},
        {"modbus-tcp://", ""},
        {"tcp://plc:502", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GatewayConnection(c.port).value_or(""), c.connection) << c.port;
    }
    // One gateway, however it is named, is one station line.
    EXPECT_EQ(DeviceOfPort("modbus-tcp://plc"), DeviceOfPort("modbus-tcp://plc:502"));
    EXPECT_NE(DeviceOfPort("modbus-tcp://plc"), DeviceOfPort("modbus-tcp://plc:1502"));
}

}  // namespace
}  // namespace corvanta::cli
