/*
 * Checks how typed text becomes integers of 32 bits, of 16 bits or within a given range, and how
 * UTF-8 becomes code points and back. The 32-bit conversion runs over a table that pairs a text
 * with its expected value, while the other tests list their cases in the body. A refused text
 * shows as an empty optional, so it cannot be confused with a real 0.
 */
#include <gtest/gtest.h>

#include "input/NumberText.h"

namespace corvanta {
namespace {

struct ParseCase {
    const char* text;
    // std::nullopt where the text must be refused.
    std::optional<std::int32_t> value;
};

class Int32Text : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Int32Text, Converts)
{
    // The text goes into the message because the generated case names hold just an index.
    EXPECT_EQ(ParseInt32(GetParam().text), GetParam().value) << "text: '" << GetParam().text << "'";
}

// Rounding comes before the range check: "2147483646.5" goes to the even 2147483646 and fits,
// while "2147483647.5" would go to 2147483648 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Int32Text,
    ::testing::Values(ParseCase{"0", 0}, ParseCase{"4096", 4096}, ParseCase{"  12 ", 12}, ParseCase{"+7", 7},
                      ParseCase{"-1", -1}, ParseCase{"2147483647", 2147483647},
                      ParseCase{"-2147483648", std::numeric_limits<std::int32_t>::min()},
                      ParseCase{"2147483648", std::nullopt}, ParseCase{"-2147483649", std::nullopt},
                      ParseCase{"99999999999999999999999", std::nullopt},
                      ParseCase{"000000000000000000000000042", 42},
                      // Half to even; anything past the half rounds up.
                      ParseCase{"2.5", 2}, ParseCase{"3.5", 4}, ParseCase{"2.51", 3}, ParseCase{"2.4999", 2},
                      ParseCase{"-2.5", -2}, ParseCase{"-3.5", -4}, ParseCase{"0.5", 0}, ParseCase{".7", 1},
                      ParseCase{"7.", 7}, ParseCase{"2147483646.5", 2147483646},
                      ParseCase{"2147483647.5", std::nullopt},
                      ParseCase{"", std::nullopt}, ParseCase{"   ", std::nullopt}, ParseCase{"-", std::nullopt},
                      ParseCase{".", std::nullopt}, ParseCase{"12a", std::nullopt}, ParseCase{"1 2", std::nullopt},
                      ParseCase{"0x10", std::nullopt}, ParseCase{"1e3", std::nullopt},
                      ParseCase{"1,000", std::nullopt}, ParseCase{"--1", std::nullopt},
                      ParseCase{"- 1", std::nullopt},
                      // As a Chinese input method types them.
                      ParseCase{"１２３", 123}, ParseCase{"－５", -5}, ParseCase{"\u3000８\u3000", 8},
                      ParseCase{"３．５", 4}, ParseCase{"\xff\xfe", std::nullopt}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(WholeNumberText, TakesDigitsOnlyAndRefusesFractions)
{
    // Both bounds belong to the range: 65535 converts, 65536 and -1 do not.
    const auto whole = [](const char* text) { return ParseWholeNumber(text, 0, 65535); };
    EXPECT_EQ(whole("12"), 12);
    EXPECT_EQ(whole(" １２ "), 12);
    EXPECT_EQ(whole("+7"), 7);
    EXPECT_EQ(whole("65535"), 65535);
    // "2.0" is refused although its value is whole: the point itself rules a text out.
    for (const char* refused : {"1.5", "2.0", "7.", ".7", "３．５", "-1", "65536", "", "1e3", "0x10"}) {
        EXPECT_EQ(whole(refused), std::nullopt) << refused;
    }
}

TEST(Int16Text, Range)
{
    EXPECT_EQ(ParseInt16("7"), 7);
    EXPECT_EQ(ParseInt16("32767"), 32767);
    EXPECT_EQ(ParseInt16("-32768"), -32768);
    EXPECT_EQ(ParseInt16("32768"), std::nullopt);
    EXPECT_EQ(ParseInt16("99999"), std::nullopt);
}

TEST(Utf8, DecodesAndRoundTrips)
{
    const std::string text = "COM１串口\U0001F600";
    const std::u32string chars = DecodeUtf8(text);
    // Counts code points, not bytes: the text takes 3 + 3 * 3 + 4 = 16 bytes.
    EXPECT_EQ(chars.size(), 7u);
    EXPECT_EQ(EncodeUtf8(chars), text);
    // An overlong form of NUL; its two bytes become one replacement character each.
    EXPECT_EQ(DecodeUtf8("\xC0\x80"), std::u32string(2, 0xFFFD));
}

}  // namespace
}  // namespace corvanta
