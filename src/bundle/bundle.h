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

// The page of the print frame, where the local print service's script runs in a sandbox of its
// own (an opaque origin, away from the page bridge), and the policy both servers send with it:
// its own inline script (by hash) and the service at http://localhost:8000, nothing else.
inline constexpr std::string_view kPrintFramePath = "/print-frame.html";
inline constexpr std::string_view kPrintFramePolicy =
    "default-src 'none'; script-src 'sha256-FqDfSTWFT2c9h20r8T79+a2bF6yE3OMEgec0STgCOVE=' "
    "http://localhost:8000; connect-src http://localhost:8000; base-uri 'none'; "
    "form-action 'none'";

// The Content-Type of a bundle path, "text/javascript" for modules.
std::string_view mimeType(std::string_view path);

}  // namespace tallybarn
