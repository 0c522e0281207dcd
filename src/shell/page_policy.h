// The page policy both programs send with every page of the bundle (the print frame has its
// own, in bundle.h).
#pragma once

#include <string_view>

namespace tallybarn {

// The Content-Security-Policy: our own origin, inline styles and data: images, nothing else.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; media-src 'self'; "
    "object-src 'none'; frame-src 'self'; worker-src 'self'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'";

}  // namespace tallybarn
