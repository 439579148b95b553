// The command line's structure: every command reaches its own function and
// no other, and the help lines up names of any length.

#include <gtest/gtest.h>

#include <QStringList>

#include <cstddef>
#include <ostream>
#include <string>
#include <type_traits>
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

}  // namespace
}  // namespace corvanta::cli
