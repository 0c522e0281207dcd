// Unicode white-space trimming and the number formats; small enough to own, exact enough
// that no library's locale rules may creep in.
#include "text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tallybarn {
namespace {

// Decodes one UTF-8 sequence at s[i]; answers the code point and its length, or -1 with
// length 1 for an invalid byte.
struct Decoded {
  int32_t cp;
  std::size_t len;
};

Decoded decodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  int32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return {-1, 1};
  }
  if (i + len > s.size()) return {-1, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr int32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

bool isWhiteSpace(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the white-space sequence that ends exactly at `end`, or 0.
std::size_t whiteSpaceEndingAt(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    const Decoded d = decodeAt(s, end - len);
    if (d.cp >= 0 && d.len == len) return isWhiteSpace(d.cp) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decodeAt(s, begin);
    if (d.cp < 0 || !isWhiteSpace(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t len = whiteSpaceEndingAt(s, end);
    if (len == 0) break;
    end -= len;
  }
  return std::string(s.substr(begin, end - begin));
}

bool isBlank(std::string_view s) { return trim(s).empty(); }

bool startsWithWhiteSpace(std::string_view s) {
  if (s.empty()) return false;
  const Decoded d = decodeAt(s, 0);
  return d.cp >= 0 && isWhiteSpace(d.cp);
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decodeAt(s, i).len;
  return n;
}

std::string cutForDisplay(std::string_view s, std::size_t maxCodePoints) {
  std::size_t end = 0;
  for (std::size_t n = 0; end < s.size() && n < maxCodePoints; ++n) end += decodeAt(s, end).len;
  if (end >= s.size()) return std::string(s);
  return std::string(s.substr(0, end)) + "…";
}

std::string cutQuotedParts(std::string_view s, std::size_t maxCodePoints) {
  std::string out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t open = s.find('"', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = s.find('"', open + 1);
    out.append(s.substr(at, open + 1 - at));
    const std::string_view inside = s.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    out += cutForDisplay(inside, maxCodePoints);
    if (close == std::string_view::npos) return out;
    out += '"';
    at = close + 1;
  }
  out.append(s.substr(std::min(at, s.size())));
  return out;
}

double round2(double x) {
  const double scaled = x * 100 + (x < 0 ? -0.5 : 0.5);
  // Outside the 64-bit range the truncation is undefined; such a value has no cents to round.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return x;
  return static_cast<double>(static_cast<int64_t>(scaled)) / 100;
}

std::string trimNum(double x) {
  if (std::isfinite(x) && std::fabs(x) < 9.2e18 && x == std::trunc(x)) {
    return std::to_string(static_cast<int64_t>(x));
  }
  // to_chars rounds the binary value exactly, an exact half to the even digit, and unlike
  // printf it ignores the locale: GTK switches the process to the desktop's, and a decimal
  // comma would break every CSV file and message.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
  return std::string(buf, r.ptr);
}

std::optional<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (const char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

}  // namespace tallybarn
