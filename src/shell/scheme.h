// The app:// scheme: the embedded page bundle served to the web view at app://main/.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace tallybarn {

inline constexpr std::string_view kAppOrigin = "app://main";
inline constexpr std::string_view kAppRoot = "app://main/";

// The Content-Security-Policy sent with every response: our own origin, inline styles and
// data: images, nothing else.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; media-src 'self'; "
    "object-src 'none'; frame-src 'self'; worker-src 'self'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'";

// Registers the scheme on `context`. Call once, on the main thread, before any view loads.
void registerAppScheme(WebKitWebContext* context);

// True when `uri` lies inside app://main/.
bool isAppUri(std::string_view uri);

}  // namespace tallybarn
