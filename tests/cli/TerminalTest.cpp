// Text as a terminal shows it: the columns it takes, and cut to a width.

#include <gtest/gtest.h>

#include <string>

#include "tools/cli/Terminal.h"

namespace corvanta::cli {
namespace {

// Two table-driven suites: the first pins how many columns DisplayColumns counts for a text, the
// second what FitColumns leaves of a text for a given width. The second also measures its result
// with DisplayColumns, so a change in counting can fail both.
struct ColumnsCase {
    const char* name;
    std::string text;
    int columns;
};

class DisplayWidth : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(DisplayWidth, AreCountedAsATerminalShowsThem)
{
    EXPECT_EQ(DisplayColumns(GetParam().text), GetParam().columns);
}

// The mixed text gives 11: one space, two brackets and four wide characters of two columns each.
// Malformed UTF-8 counts one column a byte here, so 'a' and two bytes of an unfinished sequence
// make 3. The literal after \xFF is split because the hex escape would otherwise take in the 'a'.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayWidth,
    ::testing::Values(ColumnsCase{"Empty", "", 0}, ColumnsCase{"Ascii", "/dev/ttyUSB0", 12},
                      ColumnsCase{"Chinese", "串口错误", 8}, ColumnsCase{"Mixed", " (串口错误)", 11},
                      ColumnsCase{"FullWidthDigitsAndPunctuation", "１２：３", 8},
                      ColumnsCase{"IdeographicSpace", "\u3000", 2}, ColumnsCase{"Hangul", "한국", 4},
                      ColumnsCase{"Kana", "カナ", 4}, ColumnsCase{"ExtensionB", "\U00020000", 2},
                      ColumnsCase{"CombiningAcute", "e\u0301", 1}, ColumnsCase{"CombiningOverChinese", "串\u0301", 2},
                      ColumnsCase{"ZeroWidthJoiner", "a\u200Db", 2}, ColumnsCase{"Latin1", "Größe", 5},
                      ColumnsCase{"Ellipsis", "\u2026", 1}, ColumnsCase{"InvalidByte", "\xFF" "a", 2},
                      ColumnsCase{"StrayContinuationByte", "\x85", 1},
                      ColumnsCase{"SequenceCutShort", "a\xE4\xB8", 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    std::string text;
    int columns;
    std::string fitted;
};

class FitToColumns : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToColumns, CutsAtACharacterWithinTheColumns)
{
    const FitCase& c = GetParam();
    const std::string fitted = FitColumns(c.text, c.columns);
    EXPECT_EQ(fitted, c.fitted);
    // An upper bound, not equality: a wide character that does not fit leaves a column unused, as
    // "a..." takes 4 of 5.
    EXPECT_LE(DisplayColumns(fitted), c.columns);
}

// The dots come out of the width: "abcdef" in 5 columns keeps two letters. Below three columns the
// dots themselves are cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitToColumns,
    ::testing::Values(FitCase{"FitsWhole", "abc", 3, "abc"}, FitCase{"ChineseFitsWhole", "串口", 4, "串口"},
                      FitCase{"Ascii", "abcdef", 5, "ab..."},
                      // A wide character that would take the third column of two is left out.
                      FitCase{"BeforeAWideCharacter", "a串口错误", 5, "a..."},
                      FitCase{"WithAWideCharacter", "a串口错误", 6, "a串..."},
                      FitCase{"AfterAWideCharacter", "串口错误", 7, "串口..."},
                      FitCase{"CombiningMarkStaysWithItsLetter", "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 5,
                              "e\u0301e\u0301..."},
                      FitCase{"NoRoomButForTheDots", "abcdef", 3, "..."},
                      FitCase{"NarrowerThanTheDots", "abcdef", 2, ".."}, FitCase{"NoColumns", "abc", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvanta::cli
