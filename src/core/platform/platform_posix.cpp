// The core's operating-system calls on Linux: POSIX. Nothing else in the core includes a system
// header; platform_windows.cpp is the Windows twin.
#include <fcntl.h>
#include <locale.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/platform.h"

namespace tallybarn::platform {

namespace {

// The system's text for the failure of `op` on `path`, as the file system reports it.
std::string sysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::generic_category().message(err);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    // Closing errors are ignored: what matters was flushed (or failed) before.
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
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

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::filesystem::path toPath(const std::string& utf8) { return utf8; }
std::string fromPath(const std::filesystem::path& path) { return path.string(); }
std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

std::string errorText(int code) { return std::generic_category().message(code); }

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string userConfigDir() {
  std::string xdg = envVar("XDG_CONFIG_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = envVar("HOME");
  return home.empty() ? "" : home + "/.config";
}

std::string libpqFolder() {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return "";
  }
  return std::string(found->pw_dir) + "/.postgresql";
}

std::string createFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return "";
  if (errno != EEXIST) return std::generic_category().message(errno);
  // Something is there already: fine when it is a folder (or a link to one).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::generic_category().message(errno);
  return S_ISDIR(st.st_mode) ? "" : std::generic_category().message(ENOTDIR);
}

std::string removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return "";
  return std::generic_category().message(errno);
}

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
  if (::fsync(out.get()) != 0) throw AppError(sysError("sync", target, errno));
}

namespace {
constexpr std::size_t kDurableBuffer = 1 << 16;
}  // namespace

struct DurableFile::Impl {
  std::string path;     // as given, for the messages
  std::string target;   // the file replaced: `path`, or the file a symbolic link there names
  std::string sibling;  // target + kSiblingSuffix
  int fd = -1;
  bool committed = false;
  std::string buf;

  ~Impl() {
    if (fd >= 0) ::close(fd);
    // Only a sibling this object opened is removed; a failed open created none.
    if (!committed && !sibling.empty()) ::unlink(sibling.c_str());
  }
  void flush() {
    writeAll(fd, buf.data(), buf.size(), path);
    buf.clear();
  }
};

DurableFile::DurableFile(const std::string& path) : impl_(std::make_unique<Impl>()) {
  Impl& f = *impl_;
  f.path = path;
  f.target = path;
  std::error_code ec;
  // A link keeps pointing where it did, as when the file was written in place.
  if (std::filesystem::is_symlink(path, ec)) {
    const auto real = std::filesystem::canonical(path, ec);
    if (!ec) f.target = real.string();
  }
  const std::string sibling = f.target + std::string(kSiblingSuffix);
  f.fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f.fd < 0) throw AppError(sysError("open", path, errno));
  f.sibling = sibling;
  // The new file keeps the permission bits of the one it replaces. Best effort: a file the user
  // cannot change the bits of is still worth writing.
  struct stat st {};
  if (::stat(f.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::fchmod(f.fd, st.st_mode & 07777);
  }
  f.buf.reserve(kDurableBuffer);
}

DurableFile::~DurableFile() = default;

void DurableFile::write(std::string_view bytes) {
  Impl& f = *impl_;
  if (f.buf.size() + bytes.size() > kDurableBuffer) f.flush();
  if (bytes.size() >= kDurableBuffer) {
    writeAll(f.fd, bytes.data(), bytes.size(), f.path);
  } else {
    f.buf.append(bytes);
  }
}

void DurableFile::commit() {
  Impl& f = *impl_;
  f.flush();
  if (::fsync(f.fd) != 0) throw AppError(sysError("sync", f.path, errno));
  const int fd = f.fd;
  f.fd = -1;
  // Some file systems (NFS, quotas) report a failed write only when the file is closed.
  if (::close(fd) != 0) throw AppError(sysError("write", f.path, errno));
  if (::rename(f.sibling.c_str(), f.target.c_str()) != 0) {
    throw AppError(sysError("rename", f.path, errno));
  }
  f.committed = true;
  syncDir(std::filesystem::path(f.target).parent_path().string());
}

void writeWholeFile(const std::string& path, const std::string& bytes) {
  DurableFile out(path);
  out.write(bytes);
  out.commit();
}

void writePrivateFile(const std::string& path, const std::string& bytes) {
  const std::string sibling = path + std::string(DurableFile::kSiblingSuffix);
  // A sibling left by an earlier failure may carry wider bits; O_EXCL then 0600 is the only
  // way the secret is never readable by others, not even for a moment.
  ::unlink(sibling.c_str());
  Fd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw AppError(sysError("open", path, errno));
  struct Unlink {
    const std::string& path;
    bool done = false;
    ~Unlink() {
      if (!done) ::unlink(path.c_str());
    }
  } unlinkSibling{sibling};
  if (::fchmod(fd.get(), 0600) != 0) throw AppError(sysError("open", path, errno));
  writeAll(fd.get(), bytes.data(), bytes.size(), path);
  if (::fsync(fd.get()) != 0) throw AppError(sysError("sync", path, errno));
  if (::rename(sibling.c_str(), path.c_str()) != 0) throw AppError(sysError("rename", path, errno));
  unlinkSibling.done = true;
  syncDir(std::filesystem::path(path).parent_path().string());
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string_view writeSiblingSuffix() { return ""; }

std::string replaceFile(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return ec.message();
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
  if (std::ferror(f.get())) return std::nullopt;
  return text;
}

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

double parseCDouble(const std::string& s) {
  static const locale_t kC = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  return strtod_l(s.c_str(), nullptr, kC);
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace tallybarn::platform
