// The program's own log: what it chose and what failed (which browser, which lifetime rule,
// why a window did not open), for whoever looks after the shop's PC. Lines go to the standard
// error stream when there is one, and to <storage folder>/program.log from the moment its
// folder is known; the previous run's log is kept beside it as program.old.log.
#pragma once

#include <string>

namespace tallybarn {

// Thread-safe.
void logLine(const std::string& text);
// Starts writing to `path` (UTF-8), with the lines logged before.
void logTo(const std::string& path);

}  // namespace tallybarn
