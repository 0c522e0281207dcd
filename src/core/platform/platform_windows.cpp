// The core's operating-system calls on Windows: the wide Win32 API, so UTF-8 paths with Chinese
// names work whatever the code page. platform_posix.cpp is the Linux twin.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"

// windows.h first: the other Windows headers build on its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <shlobj.h>
// clang-format on
#include <locale.h>
#include <malloc.h>

namespace tallybarn::platform {

namespace {

// Two calls: the first only measures, the second fills. The length is passed explicitly, so n
// counts no terminating zero: "店" goes in as 3 bytes and comes out as 1 wchar_t. An empty string
// returns early because the API rejects a length of 0.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The size must leave out the terminating zero, or the zero would become part of the returned
// string.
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
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer,
  // hence the cast and the LocalFree below. IGNORE_INSERTS is needed because some messages hold %1
  // placeholders and no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? narrow(text, n) : "";
  if (text) LocalFree(text);
  // The full stop goes too, so the text fits inside a longer message: "Access is denied.\r\n"
  // becomes "Access is denied". A code without any system text ends up as "error " and its number.
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(err) : message;
}

std::string sysError(const char* op, const std::string& path, DWORD err) {
  return std::string(op) + " " + path + ": " + errorText(err);
}

// Owns one handle from CreateFileW, which reports failure as INVALID_HANDLE_VALUE, not null; the
// bool test and the destructor both go by that value. Copying is off because two owners would
// close the same handle twice.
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
    // WriteFile takes a 32-bit count, so a large block goes out in pieces of at most 1 GiB: 2.5
    // GiB takes 1, 1 and 0.5. Advancing by written, not by chunk, copes with a partial write.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data, chunk, &written, nullptr)) {
      throw AppError(sysError("write", path, GetLastError()));
    }
    data += written;
    size -= written;
  }
}

}  // namespace

// A path built straight from a narrow string would be read in the ANSI code page, so the text is
// widened first.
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
  // The pointer leads into the C runtime's environment table, so the text is copied at once. An
  // unset variable and an empty one both give "".
  const wchar_t* v = _wgetenv(wname.c_str());
  return v ? narrow(v, wcslen(v)) : "";
}

// The shell is asked only when APPDATA is unset or empty, and then creates the folder if needed.
// The result is "" when both ways fail. CoTaskMemFree runs after a failure too, as the shell call
// requires, and accepts null.
std::string userConfigDir() {
  std::string appData = envVar("APPDATA");
  if (!appData.empty()) return appData;
  wchar_t* known = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK) {
    appData = narrow(known, wcslen(known));
  }
  CoTaskMemFree(known);
  return appData;
}

// libpq asks the shell for the folder, not %APPDATA%.
std::string libpqFolder() {
  wchar_t* known = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK) {
    folder = narrow(known, wcslen(known)) + "\\postgresql";
  }
  CoTaskMemFree(known);
  return folder;
}

// Returns "" on success, otherwise the system's text. Only the last level is created, so a missing
// parent is an error. The code is saved in err because GetFileAttributesW can overwrite the
// thread's last error.
std::string createFolder(const std::string& path) {
  const std::wstring wide = widen(path);
  if (CreateDirectoryW(wide.c_str(), nullptr)) return "";
  const DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS) return errorText(err);
  // Something is there already: fine when it is a folder; a file in the way gets the system's
  // own words for the failed call, not the C library's English.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return errorText(GetLastError());
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? "" : errorText(err);
}

// A file that is already gone counts as removed. A missing folder on the way to it has a different
// error code and is reported.
std::string removeFile(const std::string& path) {
  if (DeleteFileW(widen(path).c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return "";
  return errorText(GetLastError());
}

namespace {
constexpr std::size_t kDurableBuffer = 1 << 16;
}  // namespace

// Bytes collect in buf, go to the sibling file, and reach the target only through the rename in
// commit. An Impl destroyed before committed is set deletes its sibling and leaves the target as
// it was.
struct DurableFile::Impl {
  std::string path;  // as given, for the messages
  std::wstring sibling;
  HANDLE out = INVALID_HANDLE_VALUE;
  bool committed = false;
  std::string buf;

  ~Impl() {
    // The handle goes first: opened without sharing, it would make the delete fail.
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!committed && !sibling.empty()) DeleteFileW(sibling.c_str());
  }
  void flush() {
    writeAll(out, buf.data(), buf.size(), path);
    buf.clear();
  }
};

DurableFile::DurableFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
  Impl& f = *impl_;
  f.path = path;
  const std::wstring sibling = widen(path + std::string(kSiblingSuffix));
  // CREATE_ALWAYS empties a sibling left over from an interrupted write. Share mode 0 makes a
  // second writer for the same target fail here while the first is still open.
  f.out = CreateFileW(sibling.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.out == INVALID_HANDLE_VALUE) throw AppError(sysError("open", path, GetLastError()));
  // Set only after the open succeeded, so that a failed open does not make the destructor delete a
  // file this object never opened.
  f.sibling = sibling;
  f.buf.reserve(kDurableBuffer);
}

DurableFile::~DurableFile() = default;

void DurableFile::write(std::string_view bytes) {
  Impl& f = *impl_;
  // Flushing before a large direct write keeps the bytes in order. With 60000 bytes buffered, a
  // write of 10000 would pass 65536, so the 60000 go out first and the 10000 are buffered.
  if (f.buf.size() + bytes.size() > kDurableBuffer) f.flush();
  if (bytes.size() >= kDurableBuffer) {
    writeAll(f.out, bytes.data(), bytes.size(), f.path);
  } else {
    f.buf.append(bytes);
  }
}

void DurableFile::commit() {
  Impl& f = *impl_;
  // The order matters: the data must be on the disk before the rename makes it visible under the
  // real name, and the handle must be closed because a file opened without sharing cannot be
  // renamed.
  f.flush();
  if (!FlushFileBuffers(f.out)) throw AppError(sysError("sync", f.path, GetLastError()));
  CloseHandle(f.out);
  f.out = INVALID_HANDLE_VALUE;
  // Write-through: the rename itself is on the disk when it returns.
  if (!MoveFileExW(f.sibling.c_str(), widen(f.path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw AppError(sysError("rename", f.path, GetLastError()));
  }
  f.committed = true;
}

// A read or write failure throws before commit, so out's destructor removes the partial copy and
// an existing target stays whole.
void durableCopy(const std::string& source, const std::string& target) {
  Handle in(openForReading(source));
  if (!in) throw AppError(sysError("open", source, GetLastError()));
  DurableFile out(target);
  std::vector<char> buf(kDurableBuffer);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      throw AppError(sysError("read", source, GetLastError()));
    }
    if (n == 0) break;
    out.write(std::string_view(buf.data(), n));
  }
  out.commit();
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  DurableFile out(path);
  out.write(bytes);
  out.commit();
}

void writePrivateFile(const std::string& path, const std::string& bytes) {
  // The storage folder is inside the user's profile, whose access list admits that user only.
  writeWholeFile(path, bytes);
}

std::string hostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer's capacity with the terminating zero, and comes back as the name's
  // length without it, which is what narrow needs.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "";
  return narrow(name, size);
}

std::string_view writeSiblingSuffix() { return DurableFile::kSiblingSuffix; }

std::string replaceFile(const std::string& from, const std::string& to) {
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return "";
  }
  return errorText(GetLastError());
}

// Returns up to n bytes, fewer when the file is shorter or a read fails partway; nullopt means
// only that the file could not be opened. The loop is there because one ReadFile may deliver less
// than asked.
std::optional<std::string> readFilePrefix(const std::string& path, std::size_t n) {
  Handle in(openForReading(path));
  if (!in) return std::nullopt;
  std::string head(n, '\0');
  size_t got = 0;
  while (got < n) {
    DWORD r = 0;
    if (!ReadFile(in.get(), head.data() + got, static_cast<DWORD>(n - got), &r, nullptr) ||
        r == 0) {
      break;
    }
    got += r;
  }
  head.resize(got);
  return head;
}

// Here a failed read gives nullopt instead of the part already read, while an empty file gives an
// empty string.
std::optional<std::string> readWholeFile(const std::string& path) {
  Handle in(openForReading(path));
  if (!in) return std::nullopt;
  std::string text;
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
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
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  // If either path cannot be opened the answer is false, even when both are the same text. Two
  // hard links to one file count as the same.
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
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()),
                                          static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) throw AppError("BCryptGenRandom: " + errorText(static_cast<DWORD>(status)));
  return bytes;
}

double parseCDouble(const std::string& s) {
  // The C locale keeps the point as decimal sign whatever locale the process uses. It is created
  // once, on the first call, and kept. Parsing stops at the first character that does not fit:
  // "12.5kg" gives 12.5, and text without a number gives 0.
  static const _locale_t kC = _create_locale(LC_NUMERIC, "C");
  return _strtod_l(s.c_str(), nullptr, kC);
}

void releaseFreeMemory() { _heapmin(); }

}  // namespace tallybarn::platform
