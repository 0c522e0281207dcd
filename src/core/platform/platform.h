// What the core asks of the operating system, one small function each, for Linux and Windows:
// the user's folders, files that survive a power cut, file identity, random bytes, numbers in
// the C locale and the system's error texts. Every path is UTF-8 on both.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tallybarn::platform {

// A UTF-8 path as a std::filesystem::path, and back. On Windows the library reads narrow
// strings byte by byte, not as UTF-8, so every path the core hands it goes through these.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& path);
// `dir` / `name`, with the platform's separator.
std::string joinPath(const std::string& dir, const std::string& name);

// The system's text for an error code: an errno value on Linux ("No such file or directory"),
// a Win32 error code on Windows, in the user's language.
std::string errorText(int code);

// The value of an environment variable in UTF-8; empty when unset.
std::string envVar(const char* name);

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config on Linux; %APPDATA%,
// else the known Roaming folder on Windows. Empty when unknown.
std::string userConfigDir();

// Creates one folder (permission bits 0755 less the umask on Linux); one that exists already
// is fine, a file in its place is not. Answers the system's error text, empty on success.
std::string createFolder(const std::string& path);

// Removes one file; one already gone is fine. Answers the system's error text, empty on
// success.
std::string removeFile(const std::string& path);

// Copies every byte of `source` into `target`, flushed to the disk. On Linux `target` is
// written in place (created 0666 less the umask, or emptied); on Windows a sibling is written
// and renamed over `target`, so a failure leaves an existing `target` as it was. Throws
// AppError("<op> <path>: <the system's text>"), op being open, read, write, sync or (on
// Windows) rename.
void durableCopy(const std::string& source, const std::string& target);

// What durableCopy adds to a target's name for the sibling it writes first: ".partial" on
// Windows; empty on Linux, where it writes the target in place.
std::string_view writeSiblingSuffix();

// A file that appears whole or not at all, on both systems. The bytes go, buffered, into a
// sibling (`path` + ".partial"); commit() flushes it to the disk and renames it over `path`.
// Until then `path` keeps what it held, and a DurableFile destroyed without a successful
// commit() removes its sibling, so a failed write leaves the old file as it was and nothing
// beside it. Memory stays at one buffer whatever the size written. Throws AppError("<op>
// <path>: <the system's text>"), op being open, write, sync or rename, `path` as given.
// Not thread-safe.
class DurableFile {
 public:
  explicit DurableFile(const std::string& path);
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  void write(std::string_view bytes);
  void commit();

  // What the sibling's name adds to the target's.
  static constexpr std::string_view kSiblingSuffix = ".partial";

 private:
  struct Impl;  // one per platform
  std::unique_ptr<Impl> impl_;
};

// Writes `bytes` as the whole of `path` through a DurableFile.
void writeWholeFile(const std::string& path, const std::string& bytes);

// writeWholeFile for a secret (libpq's password file): on Linux the file is 0600 from the
// moment it exists, whatever the umask or the bits of the file it replaces; on Windows it sits
// in the user's own profile folder, which other users cannot read.
void writePrivateFile(const std::string& path, const std::string& bytes);

// This computer's name as the network knows it; empty when the system cannot tell.
std::string hostName();

// The folder where libpq looks for its default files (root.crt, postgresql.crt), found as libpq
// finds it: ~/.postgresql with the home folder of the user's account entry (not $HOME) on
// Linux; the Roaming application-data folder's postgresql on Windows. Empty when unknown.
std::string libpqFolder();

// Renames `from` over `to`, replacing it, and flushes the change to the disk. Answers the
// system's error text, empty on success.
std::string replaceFile(const std::string& from, const std::string& to);

// The whole file; nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Up to `n` bytes from the start of the file (fewer when it is shorter or a read fails);
// nothing when it cannot be opened.
std::optional<std::string> readFilePrefix(const std::string& path, std::size_t n);

// True when both paths name one existing file however spelt (device and inode on Linux;
// volume serial number and file index on Windows, so case, short 8.3 names and other
// spellings meet). False when either is missing.
bool sameFile(const std::string& a, const std::string& b);

// The local time of `t` in the user's time zone (thread-safe).
std::tm localTime(std::time_t t);

// `n` bytes from the system's random source. Throws AppError with the system's text.
std::string randomBytes(std::size_t n);

// strtod in the "C" locale, whatever locale the process runs in (a shell may switch it to
// one whose decimal separator is a comma).
double parseCDouble(const std::string& s);

// Gives the system back the heap's free pages: after a call that needed much memory once (the
// report over a large catalogue), the allocator would otherwise keep them in its arenas for
// the life of the process. Cheap enough after a large call, not after every small one.
void releaseFreeMemory();

}  // namespace tallybarn::platform
