// The service object's spine: storage folder, start-up, the database handle and the clock.
#include "app.h"

#include <chrono>
#include <filesystem>

#include "platform/platform.h"

namespace tallybarn {

std::string storagePath() {
  std::string base = platform::userConfigDir();
  if (base.empty()) base = platform::envVar("APPDATA");
  if (base.empty()) return "tallybarn";
  return platform::joinPath(base, "tallybarn");
}

App::App(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

// The backup worker runs on this object, so it has to finish before the members are destroyed.
App::~App() { awaitAutoBackup(); }

void App::startup(std::shared_ptr<FileDialogs> dialogs) {
  // The destructor runs on a normal return and on a throw alike, so a failed start-up still
  // releases the callers blocked in awaitStartup. A true started_ therefore means finished, not
  // succeeded.
  struct Done {
    App& app;
    ~Done() {
      std::lock_guard lock(app.startupMu_);
      app.started_ = true;
      app.startupDone_.notify_all();
    }
  } done{*this};

  ctx_ = std::move(dialogs);
  storageDir_ = storagePath();
  dbPath_ = platform::joinPath(storageDir_, "tallybarn.db");
  if (const std::string err = createFolders(storageDir_); !err.empty()) {
    throw AppError("创建数据目录失败: " + err);
  }
  // The handle is stored first because db() throws while it is empty.
  db_.store(openChosenDatabase());
  cleanOldLogs();
  ensureDefaultSettings(*db());
  checkBalances();
  startAutoBackup();
}

void App::awaitStartup() const {
  std::unique_lock lock(startupMu_);
  startupDone_.wait(lock, [&] { return started_; });
}

LocalTime App::now() const {
  // On a server every counter takes the server's time, so counters whose clocks are wrong still
  // agree on times and on the day of an order number.
  if (!clock_->fixed()) {
    // The loaded shared_ptr keeps this database alive during the query even if another thread
    // swaps db_. With no database open or no server time, the counter's own clock answers.
    if (const auto db = db_.load()) {
      if (const auto server = db->serverNow()) {
        const std::tm tm = platform::localTime(std::chrono::system_clock::to_time_t(*server));
        // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
      }
    }
  }
  return clock_->now();
}

std::string App::nowStr() const { return formatDateTime(now()); }
std::string App::todayStr() const { return formatDate(now()); }

std::shared_ptr<Db> App::db() const {
  auto db = db_.load();
  if (!db) throw AppError("数据库尚未打开");
  return db;
}

FileDialogs& App::dialogs() const {
  if (!ctx_) throw AppError("文件对话框不可用");
  return *ctx_;
}

void App::reopenDB() {
  // Callers still holding the previous shared_ptr can finish on the old database.
  db_.store(Db::open(storageDir_));
  ensureDefaultSettings(*db());
  checkBalances();
}

std::string App::stagingFolder() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "staging-";
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so six bytes make twelve. Only
  // the path is built here; no folder is created.
  for (unsigned char b : platform::randomBytes(6)) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  return platform::joinPath(storageDir_, name);
}

}  // namespace tallybarn
