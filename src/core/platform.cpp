// The core's operating-system calls: POSIX for Linux, the wide Win32 API for Windows (so
// UTF-8 paths with Chinese names work whatever the code page). Nothing else in the core
// includes a system header.
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app.h"

#ifdef _WIN32
// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>
// clang-format on
#include <locale.h>
#else
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace tallybarn::platform {

#ifndef _WIN32

namespace {

// The system's text for the failure of `op` on `path`, as the file system reports it.
std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::generic_category().message(err);
}

// Owns one descriptor and closes it at the end of the scope, also when an AppError unwinds. A
// negative value, as a failed open returns, means empty and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // Closing errors are ignored: what matters was flushed (or failed) before.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then it could belong to a file another thread
  // has just opened.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Returns only when all bytes are taken, else throws. write() may take fewer than asked: of 65536
// bytes it might take 40000, and the next turn offers the remaining 25536. The path serves only
// the error text.
void writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal came before any byte was written, so the same range is offered again.
      if (errno == EINTR) continue;
      throw AppError(sysError("write", path, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Flushes a folder's entries, so a file just renamed into it survives a power cut. Best effort:
// not every file system lets a folder be synced.
void syncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// Drops the result of fclose, so writeWholeFile releases the stream and closes it itself to see a
// late failure.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::filesystem::path toPath(const std::string& utf8) { return utf8; }
std::string fromPath(const std::filesystem::path& path) { return path.string(); }
// "/a" and "b" give "/a/b"; an absolute name replaces dir altogether.
std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string errorText(int code) { return std::generic_category().message(code); }

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// XDG_CONFIG_HOME wins; otherwise HOME=/home/x gives /home/x/.config. The result is empty when
// neither is set, and the folder is not created here.
std::string userConfigDir() {
  std::string xdg = envVar("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = envVar("HOME");
  return home.empty() ? "" : home + "/.config";
}

// Returns an empty text on success and the system's message on failure. An existing entry counts
// as success, so repeated calls do no harm. Only the last component is made: the parent must
// exist.
std::string createFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return std::generic_category().message(errno);
  }
  return "";
}

// Writes straight into target, which is truncated before the first read. So source and target must
// be different files, and a throw midway leaves target incomplete.
void durableCopy(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) throw AppError(sysError("open", source, errno));
  Fd out(::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) throw AppError(sysError("open", target, errno));
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError(sysError("read", source, errno));
    }
    if (n == 0) break;
    writeAll(out.get(), buf.data(), static_cast<size_t>(n), target);
  }
  // Until this succeeds the bytes may sit only in the system's cache, so a failed sync counts as a
  // failed copy.
  if (::fsync(out.get()) != 0) throw AppError(sysError("sync", target, errno));
}

// A full count from fwrite proves only that stdio took the bytes, so the flush and the close are
// checked as well. release() gives up ownership before fclose, or FileCloser would close the
// stream again. The bytes reach the system but are not synced to the disk.
void writeWholeFile(const std::string& path, const std::string& bytes) {
  File f(std::fopen(path.c_str(), "wb"));
  if (!f) throw AppError(sysError("open", path, errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    throw AppError(sysError("write", path, errno));
  }
  if (std::fflush(f.get()) != 0) throw AppError(sysError("write", path, errno));
  // Some file systems (NFS, quotas) report a failed write only when the file is closed.
  if (std::fclose(f.release()) != 0) throw AppError(sysError("write", path, errno));
}

std::string_view writeSiblingSuffix() { return ""; }

// Within one file system the rename is atomic: a reader of `to` sees the old file or the new one.
// Across file systems it fails and the message is returned.
std::string replaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return ec.message();
  // Must follow the rename, since it is the new folder entry that has to reach the disk.
  syncDir(std::filesystem::path(to).parent_path().string());
  return "";
}

std::optional<std::string> readWholeFile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::nullopt;
  std::string text;
  char buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) text.append(buf, n);
  // fread returns 0 at the end and on an error alike; this tells them apart, so a partly read text
  // is not passed off as the whole. An empty file gives an empty string, not nullopt.
  if (std::ferror(f.get())) return std::nullopt;
  return text;
}

// Gives at most n bytes: a 10-byte file asked for 16 yields 10. Only a failed open gives nullopt;
// a read error ends the loop and returns what was read so far.
std::optional<std::string> readFilePrefix(const std::string& path, std::size_t n) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd.get(), head.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  head.resize(got);
  return head;
}

// Compares the files themselves, not the spelling of the paths, so a link and its target are the
// same. An error, such as a missing file, gives false.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Fills the string in steps: 600 bytes take calls of 256, 256 and 88. A failure throws, so no
// caller gets the zero bytes the string starts with.
std::string randomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // getentropy hands out at most 256 bytes a call.
  for (std::size_t done = 0; done < n;) {
    const std::size_t chunk = std::min<std::size_t>(256, n - done);
    if (::getentropy(bytes.data() + done, chunk) != 0) {
      throw AppError(std::generic_category().message(errno));
    }
    done += chunk;
  }
  return bytes;
}

// Reads with "." as the decimal point whatever the process locale: under a comma locale plain
// strtod would stop at the point and read "1.5" as 1. Text without a leading number gives 0, and
// trailing text is ignored.
double parseCDouble(const std::string& s) {
  static const locale_t kC = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), nullptr, kC);
}

#else  // _WIN32

namespace {

// The first call measures, the second fills: the 6 bytes of "入库" become 2 wide characters. Empty
// input returns early because the API rejects a length of 0.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w, size_t size) {
  if (size == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's own text for a Win32 error code, in the user's language, without the line
// break FormatMessage ends it with.
std::string errorText(DWORD err) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast and the
  // LocalFree. Inserts are ignored because there are no arguments for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? narrow(text, n) : "";
  if (text) LocalFree(text);
  // Also strips the final period, so the text fits inside a longer message: "Access is
  // denied.\r\n" becomes "Access is denied".
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(err) : message;
}

std::string sysError(const char* op, const std::string& path, DWORD err) {
  return std::string(op) + " " + path + ": " + errorText(err);
}

// The counterpart of Fd. Empty is INVALID_HANDLE_VALUE, not null, because that is what CreateFileW
// returns on failure.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    // Closing errors are ignored: what matters was flushed (or failed) before.
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  // Marking the handle empty makes a second close, or the destructor after it, do nothing;
  // replaceDurably relies on this.
  void close() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

// Opens for reading while others (SQLite on the live file) keep it open for writing.
HANDLE openForReading(const std::string& path) {
  return CreateFileW(widen(path).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

void writeAll(HANDLE h, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so one call gets at most 1 GiB: 2.5 GiB goes out as 1, 1 and
    // 0.5.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      throw AppError(sysError("write", path, GetLastError()));
    }
    data += written;
    size -= written;
  }
}

// Writes `target` through a sibling that fill() writes and that is flushed and then renamed
// over `target` with write-through: whole or not at all, and on the disk when it returns.
template <typename Fill>
void replaceDurably(const std::string& target, Fill fill) {
  // The sibling lies in the target's own folder, so the final rename stays on one volume.
  const std::string part = target + std::string(writeSiblingSuffix());
  const std::wstring wpart = widen(part);
  // CREATE_ALWAYS overwrites a sibling left by an interrupted run.
  Handle out(CreateFileW(wpart.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) throw AppError(sysError("open", target, GetLastError()));
  // A half-written sibling is worth nothing. Its handle goes first: opened without sharing, it
  // would make the delete fail.
  struct RemovePart {
    Handle& handle;
    const std::wstring& path;
    bool keep = false;
    ~RemovePart() {
      if (keep) return;
      handle.close();
      DeleteFileW(path.c_str());
    }
  } removePart{out, wpart};
  // The order matters: data is written, flushed, closed, then renamed. Renaming before the flush
  // could put the target's name on data not yet on the disk. A throw from fill() removes the
  // sibling and leaves the old target as it was.
  fill(out.get());
  if (!FlushFileBuffers(out.get())) throw AppError(sysError("sync", target, GetLastError()));
  // The handle was opened without sharing, so the rename would fail while it is open.
  out.close();
  if (!MoveFileExW(wpart.c_str(), widen(target).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw AppError(sysError("rename", target, GetLastError()));
  }
  // The sibling's name is gone after the rename, so there is nothing left to delete.
  removePart.keep = true;
}

}  // namespace

// Widened first, because a path built from a narrow string would be read in the code page, not as
// UTF-8.
std::filesystem::path toPath(const std::string& utf8) { return widen(utf8); }
std::string fromPath(const std::filesystem::path& path) {
  return narrow(path.native().data(), path.native().size());
}
std::string joinPath(const std::string& dir, const std::string& name) {
  return fromPath(toPath(dir) / toPath(name));
}

// The cast selects the DWORD overload above; without it this function would call itself.
std::string errorText(int code) { return errorText(static_cast<DWORD>(code)); }

std::string envVar(const char* name) {
  const std::wstring wname = widen(name);
  const wchar_t* v = _wgetenv(wname.c_str());
  return v ? narrow(v, wcslen(v)) : "";
}

// APPDATA wins and the shell's roaming folder is the fallback; empty when both fail.
std::string userConfigDir() {
  std::string appData = envVar("APPDATA");
  if (!appData.empty()) return appData;
  wchar_t* known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK) {
    appData = narrow(known, wcslen(known));
  }
  // Needed whether or not the call succeeded; a null pointer is accepted.
  CoTaskMemFree(known);
  return appData;
}

std::string createFolder(const std::string& path) {
  if (CreateDirectoryW(widen(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return "";
  }
  return errorText(GetLastError());
}

// The source is opened before any sibling exists, so an unreadable source leaves the target
// untouched.
void durableCopy(const std::string& source, const std::string& target) {
  Handle in(openForReading(source));
  if (!in) throw AppError(sysError("open", source, GetLastError()));
  replaceDurably(target, [&](HANDLE out) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
        throw AppError(sysError("read", source, GetLastError()));
      }
      if (n == 0) break;
      writeAll(out, buf.data(), n, target);
    }
  });
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  replaceDurably(path, [&](HANDLE out) { writeAll(out, bytes.data(), bytes.size(), path); });
}

std::string_view writeSiblingSuffix() { return ".partial"; }

// Write-through holds the return until the move is on the disk. Copying is not allowed by the
// flags, so a move to another volume fails with a message.
std::string replaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return "";
  }
  return errorText(GetLastError());
}

std::optional<std::string> readFilePrefix(const std::string& path, std::size_t n) {
  Handle in(openForReading(path));
  if (!in) return std::nullopt;
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    DWORD r = 0;
    // A failed read and the end of the file both stop the loop, and the bytes read so far are
    // returned.
    if (!ReadFile(in.get(), head.data() + got, static_cast<DWORD>(n - got), &r, nullptr) ||
        r == 0) {
      break;
    }
    got += r;
  }
  head.resize(got);
  return head;
}

std::optional<std::string> readWholeFile(const std::string& path) {
  Handle in(openForReading(path));
  if (!in) return std::nullopt;
  std::string text;
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
    // Unlike in readFilePrefix, a failed read discards the text, so a result is the whole file.
    if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf.data(), n);
  }
  return text;
}

bool sameFile(const std::string& a, const std::string& b) {
  // Opened without access, only to ask for the file's identity; backup semantics let a
  // folder be opened too.
  auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    Handle h(CreateFileW(widen(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h && GetFileInformationByHandle(h.get(), &info);
  };
  // Two paths name one file when the volume serial and both halves of the file index agree. If
  // either cannot be opened or queried the answer is false.
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!identity(a, x) || !identity(b, y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

std::tm localTime(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

std::string randomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // The flag picks the system's generator, which requires the algorithm handle to be null.
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                          static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) throw AppError("BCryptGenRandom: " + errorText(static_cast<DWORD>(status)));
  return bytes;
}

double parseCDouble(const std::string& s) {
  // Made once, on the first call, and kept for the life of the process.
  static const _locale_t kC = _create_locale(LC_NUMERIC, "C");
  return _strtod_l(s.c_str(), nullptr, kC);
}

#endif

}  // namespace tallybarn::platform
