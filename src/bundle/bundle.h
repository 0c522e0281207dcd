// The page bundle carried inside the executable, looked up by path, and the rules both
// servers of it share (MIME types, history routing).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tallybarn {

struct BundleFile {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::string_view data;
};

// Every embedded file, sorted by path; empty when frontend/dist was not built.
std::span<const BundleFile> bundleFiles();
// The file at exactly this path, or nullptr.
const BundleFile* findBundleFile(std::string_view path);

// The bundle path that answers a request path: the query and fragment dropped, "/" and any
// path whose last segment has no extension (a deep link of the history router) give
// "/index.html".
std::string resolveBundlePath(std::string_view requestPath);

// The Content-Type of a bundle path, "text/javascript" for modules.
std::string_view mimeType(std::string_view path);

}  // namespace tallybarn
