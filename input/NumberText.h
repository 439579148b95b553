#pragma once
// Operator-typed decimal numbers, as the fields and the port list hold them (UTF-8).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// Blanks around the number and one leading sign are allowed; a fractional part
// is rounded to the nearest integer, a half to the even neighbour. Full-width
// digits, signs, point and blanks count like their ASCII forms. Empty text,
// anything else, or a result outside [min, max] gives nothing.
std::optional<std::int64_t> ParseDecimal(std::string_view text, std::int64_t min, std::int64_t max);

// The same, but a whole number only: a fractional part fails.
std::optional<std::int64_t> ParseWholeNumber(std::string_view text, std::int64_t min, std::int64_t max);

std::optional<std::int32_t> ParseInt32(std::string_view text);
std::optional<std::int16_t> ParseInt16(std::string_view text);

// Invalid UTF-8 decodes to U+FFFD, one per bad byte.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);

}  // namespace corvanta
