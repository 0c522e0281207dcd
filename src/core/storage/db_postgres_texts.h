// The server engine's words for connection failures, shared by its files; the libpq reading of
// a connection text is also what the saved choice uses to describe TALLYBARN_DATABASE.
#pragma once

#include <string>

#include "storage/db.h"

namespace tallybarn {

// `text` up to its first line break, trailing blanks removed.
std::string firstLine(std::string text);

// libpq quotes back the part of a connection text it could not read, or all of it: shown as it
// is, that could be the password. In a text libpq reads, the password is taken out wherever it
// appears; in one it cannot (`readable` false), every quoted part but an option's name.
std::string withoutPassword(std::string reason, const std::string& conninfo, bool& readable);

// The text a person reads for a connection that could not be made, from libpq's message (in
// English unless the machine's language made it otherwise; then the reason is still shown).
std::string connectFailure(const std::string& libpqMessage, const std::string& conninfo);

}  // namespace tallybarn
