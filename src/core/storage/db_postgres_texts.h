// The server engine's words for connection failures, shared by its files; the libpq reading of
// a connection text is also what the saved choice uses to describe TALLYBARN_DATABASE.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "storage/db.h"

namespace tallybarn {

// `text` up to its first line break, trailing blanks removed.
std::string firstLine(std::string text);

// libpq quotes back the part of a connection text it could not read, or all of it: shown as it
// is, that could be the password. In a text libpq reads, the password is taken out wherever it
// appears; in one it cannot (`readable` false), every quoted part but an option's name. Each
// quoted part is then cut to a readable length.
std::string withoutPassword(std::string reason, const std::string& conninfo, bool& readable);

// The text a person reads for a connection that could not be made: what is wrong and who is to
// mend it, then libpq's own words (in English unless the machine's language made them
// otherwise; then the reason is still shown). `conn` is the failed connection, whose settings
// (the TLS mode, the CA file) the text names; one line per address libpq tried, each with its
// own fault. A certificate libpq found wrong is read again in a handshake of its own (see
// certificateFault) to say what is wrong with it.
std::string connectFailure(PGconn* conn, const std::string& conninfo);

}  // namespace tallybarn
