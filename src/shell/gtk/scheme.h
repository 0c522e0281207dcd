// The app:// scheme: the embedded page bundle served to the web view at app://main/.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "page_policy.h"

namespace tallybarn {

inline constexpr std::string_view kAppOrigin = "app://main";
inline constexpr std::string_view kAppRoot = "app://main/";

// Registers the scheme on `context`. Call once, on the main thread, before any view loads.
void registerAppScheme(WebKitWebContext* context);

// True when `uri` lies inside app://main/.
bool isAppUri(std::string_view uri);

}  // namespace tallybarn
