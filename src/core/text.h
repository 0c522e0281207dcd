// Text helpers shared by every concern: Unicode white-space trimming, code-point counting,
// and the two number formats of the system (round2 for money, trimNum for printed numbers).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallybarn {

// Removes leading and trailing characters with the Unicode White_Space property (ASCII blanks,
// tabs and line breaks, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000). Bytes that are not valid UTF-8 are kept and stop the trimming.
std::string trim(std::string_view s);

// True when s is empty after trim().
bool isBlank(std::string_view s);

// True when the first character of s has the White_Space property (false for empty text and
// for text that does not begin with valid UTF-8).
bool startsWithWhiteSpace(std::string_view s);

// Number of Unicode code points of UTF-8 text; each invalid byte counts as one.
std::size_t codePointCount(std::string_view s);

// s itself when it has at most maxCodePoints code points, else its first maxCodePoints followed
// by "…": a value quoted in a message stays readable however long it is.
std::string cutForDisplay(std::string_view s, std::size_t maxCodePoints);

// s with every part between double quotes (as libpq and the server quote what they were given)
// cut by cutForDisplay: the message around them stays whole.
std::string cutQuotedParts(std::string_view s, std::size_t maxCodePoints);

// The most characters of a name or code that must be unique (goods codes, category, supplier
// and customer names), alike on both engines: the server's unique index cannot hold a text of
// some 2 700 bytes, and a shop's names never come near this.
constexpr std::size_t kMaxUniqueTextChars = 200;

// The one money rounding: half away from zero on the binary value, into hundredths.
// Values too large for the 64-bit intermediate are answered unchanged.
double round2(double x);

// A number as text for CSV files and messages: an integral value without a fraction
// ("12", "-3", "0" for minus zero), any other with exactly two decimals ("12.50", "0.12").
std::string trimNum(double x);

// The bytes of standard base64 text (RFC 4648, "=" padding optional); nothing when the text
// holds any other character or a length no encoder writes.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace tallybarn
