// UTF-8 <-> UTF-16 for the Win32 calls; the core speaks UTF-8 only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tallybarn {

// Converts strings between UTF-8 and UTF-16 with two API calls each way: the first, given no
// buffer, answers the length needed, and the second fills a string of exactly that size.
inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  // The explicit length means the input needs no terminator and none is counted in n.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace tallybarn
