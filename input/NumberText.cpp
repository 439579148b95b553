#include "input/NumberText.h"

#include <limits>

namespace corvanta {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Full-width forms (U+FF01..U+FF5E) sit at a fixed offset from ASCII.
char32_t FoldFullWidth(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E) {
        return c - 0xFF01 + U'!';
    }
    if (c == 0x3000) {  // ideographic space
        return U' ';
    }
    return c;
}

bool IsBlank(char32_t c)
{
    return c == U' ' || c == U'\t';
}

bool IsDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

}  // namespace

std::u32string DecodeUtf8(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        }
        bool valid = length > 0 && i + static_cast<std::size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // Reject overlong forms, surrogates and values past U+10FFFF.
        if (valid && ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
                      (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)) {
            valid = false;
        }
        if (!valid) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(value);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

std::string EncodeUtf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

std::optional<std::int64_t> ParseNumber(std::string_view text, std::int64_t min, std::int64_t max, bool fractions)
{
    std::u32string chars = DecodeUtf8(text);
    for (char32_t& c : chars) {
        c = FoldFullWidth(c);
    }
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && IsBlank(chars[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(chars[end - 1])) {
        --end;
    }

    bool negative = false;
    if (begin < end && (chars[begin] == U'+' || chars[begin] == U'-')) {
        negative = chars[begin] == U'-';
        ++begin;
    }

    // Whole part, kept exact; anything past 18 significant digits is out of range anyway.
    constexpr std::int64_t kCap = std::numeric_limits<std::int64_t>::max() / 16;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    std::size_t i = begin;
    for (; i < end && IsDigit(chars[i]); ++i, ++digits) {
        whole = whole * 10 + (chars[i] - U'0');
        if (whole > kCap) {
            return std::nullopt;
        }
    }

    // Fraction: only its first digit and whether anything non-zero follows matter.
    int firstFraction = 0;
    bool restNonZero = false;
    if (fractions && i < end && chars[i] == U'.') {
        ++i;
        for (std::size_t k = 0; i < end && IsDigit(chars[i]); ++i, ++k, ++digits) {
            const int d = static_cast<int>(chars[i] - U'0');
            if (k == 0) {
                firstFraction = d;
            } else if (d != 0) {
                restNonZero = true;
            }
        }
    }
    if (digits == 0 || i != end) {
        return std::nullopt;
    }

    const bool roundUp = firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1));
    if (roundUp) {
        ++whole;
    }
    const std::int64_t value = negative ? -whole : whole;
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min, std::int64_t max)
{
    return ParseNumber(text, min, max, true);
}

std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max)
{
    return ParseNumber(text, min, max, false);
}

std::optional<std::int32_t> ParseInt32(std::string_view text)
{
    const auto value = ParseDecimal(text, std::numeric_limits<std::int32_t>::min(),
                                    std::numeric_limits<std::int32_t>::max());
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<std::int16_t> ParseInt16(std::string_view text)
{
    const auto value = ParseDecimal(text, std::numeric_limits<std::int16_t>::min(),
                                    std::numeric_limits<std::int16_t>::max());
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(*value);
}

}  // namespace corvanta
