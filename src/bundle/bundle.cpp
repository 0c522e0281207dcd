// Lookup in the embedded bundle and the request rules both servers of it share.
#include "bundle.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tallybarn {

// Maps a request path to a bundle path, finds that path by binary search and picks its content
// type from the extension. The search holds only while bundleFiles() is sorted by the same byte
// order that operator< uses here; a file out of order could be missed. An empty bundle gives
// nullptr for every path.
const BundleFile* findBundleFile(std::string_view path) {
  const auto files = bundleFiles();
  const auto it =
      std::lower_bound(files.begin(), files.end(), path,
                       [](const BundleFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::string resolveBundlePath(std::string_view requestPath) {
  std::string_view p = requestPath.substr(0, requestPath.find_first_of("?#"));
  if (p.empty() || p.front() != '/') return "/index.html";
  // Only the last segment decides: "/v1.2/orders" leaves "orders", which has no dot and gets the
  // index page.
  const std::string_view last = p.substr(p.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos) return "/index.html";
  return std::string(p);
}

std::string_view mimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  }};
  // The last dot counts and case matters: "/a.min.js" matches ".js", while "/A.JS" falls to the
  // default.
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = path.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tallybarn
