// The engine-neutral part of the database layer: the locking of the one connection, the file's
// URI and folders, and the two housekeeping routines that run on a freshly opened database.
#include "storage/db.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace tallybarn {
std::string createFolders(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::path built;
  for (const auto& part : platform::toPath(dir)) {
    built /= part;
    // A drive name alone ("C:") is no folder the system can stat or create.
    if (!built.has_relative_path()) continue;
    std::error_code ec;
    if (fs::is_directory(built, ec)) continue;
    if (const std::string err = platform::createFolder(platform::fromPath(built)); !err.empty()) {
      return err;
    }
    if (!fs::is_directory(built, ec)) return std::generic_category().message(ENOTDIR);
  }
  return "";
}

std::string fileUri(std::string_view path) {
  std::string uri = "file:";
  for (const char c : path) {
    switch (c) {
      case '\\':
        uri += '/';
        break;
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3f";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri += c;
    }
  }
  return uri;
}

std::string inList(const std::vector<int64_t>& ids, SqlParams& params) {
  size_t slots = 1;
  while (slots < ids.size()) slots *= 2;
  std::string sql = " IN (";
  for (size_t i = 0; i < slots; ++i) {
    sql += i == 0 ? "?" : ", ?";
    if (i < ids.size()) {
      params.emplace_back(std::in_place_type<int64_t>, ids[i]);
    } else {
      params.emplace_back(nullptr);
    }
  }
  return sql + ")";
}

void forIdChunks(const std::vector<int64_t>& ids,
                 const std::function<void(const std::vector<int64_t>&)>& fn) {
  if (ids.size() <= kMaxInList) return fn(ids);
  for (size_t at = 0; at < ids.size(); at += kMaxInList) {
    const auto end =
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kMaxInList));
    fn(std::vector<int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(at), end));
  }
}

int64_t Conn::insert(std::string_view sql, const SqlParams& params) {
  int64_t id = 0;
  // RETURNING on both engines (SQLite since 3.35), so the id is the row's own and not the last
  // one some trigger inserted.
  if (!queryRow(std::string(sql) + " RETURNING id", params,
                [&](SqlRow& r) { id = r.getColumn(0).getInt64(); })) {
    throw DbError("插入的记录没有返回编号");
  }
  return id;
}

SQLite::Database& Conn::raw() { throw DbError("连接数据库服务器时不能使用此功能"); }

void Conn::copyIn(const std::string&, const std::function<bool(std::string&)>&) {
  throw DbError("本机数据文件不支持此功能");
}

void Conn::copyOut(const std::string&, const std::function<void(std::string_view)>&) {
  throw DbError("本机数据文件不支持此功能");
}

::pg_conn* Conn::serverConnection() { throw DbError("本机数据文件没有数据库服务器连接"); }

Db::Db(Engine engine, std::string path) : engine_(engine), path_(std::move(path)) {}

Db::~Db() = default;

std::optional<std::chrono::system_clock::time_point> Db::serverNow() const { return std::nullopt; }

std::unique_lock<std::mutex> Db::lock() {
  if (owner_.load() == std::this_thread::get_id()) {
    throw std::logic_error("statement issued outside the transaction that holds the connection");
  }
  waiting_.fetch_add(1);
  std::unique_lock guard(mu_);
  waiting_.fetch_sub(1);
  grants_.fetch_add(1);
  if (closed_) throw DbError("数据库已关闭");
  owner_.store(std::this_thread::get_id());
  return guard;
}

void Db::letWaitersIn() {
  if (waiting_.load() == 0) return;
  const uint64_t seen = grants_.load();
  // Bounded: a waiter that is slow to wake must not stall the writer for long either.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (grants_.load() == seen && waiting_.load() > 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

int64_t Db::exec(std::string_view sql, const SqlParams& params) {
  return run([&](Conn& c) { return c.exec(sql, params); });
}

void Db::query(std::string_view sql, const SqlParams& params,
               const std::function<void(SqlRow&)>& onRow) {
  run([&](Conn& c) { c.query(sql, params, onRow); });
}

bool Db::queryRow(std::string_view sql, const SqlParams& params,
                  const std::function<void(SqlRow&)>& onRow) {
  return run([&](Conn& c) { return c.queryRow(sql, params, onRow); });
}

int64_t Db::insert(std::string_view sql, const SqlParams& params) {
  return run([&](Conn& c) { return c.insert(sql, params); });
}

void Db::close() {
  std::unique_lock guard(mu_);
  if (closed_) return;
  closed_ = true;
  closeConnection();
}

const std::vector<std::pair<std::string, std::string>>& defaultSettings() {
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"warehouseName", "默认仓库"},
      {"printTitle", "货栈宝进销存单据"},
  };
  return kDefaults;
}

void ensureDefaultSettings(Db& db) {
  for (const auto& [key, value] : defaultSettings()) {
    try {
      db.exec(
          "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
          "ON CONFLICT(setting_key) DO NOTHING",
          {key, value});
    } catch (const std::exception&) {
      // Housekeeping: a missing default is written again at the next start.
    }
  }
}

void deleteLogsBefore(Db& db, const std::string& cutoff) {
  try {
    db.exec("DELETE FROM sys_log WHERE create_time < ?", {cutoff});
  } catch (const std::exception&) {
    // Housekeeping: old rows simply stay until the next clean-up.
  }
}

}  // namespace tallybarn
