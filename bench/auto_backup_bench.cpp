// Figures for the automatic backup on a large shop database: how long start-up takes, how
// long the first call waits while the backup holds the connection, and the backup itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "bridge.h"
#include "scripted_dialogs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Odd, so the middle of the sorted times is one measured run rather than a choice between two.
constexpr int kRuns = 5;

double since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sorts its own copy, so the caller's order stays as it was. The vector must not be empty, or the
// index reads past its end.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void seed(const fs::path& config, int goods) {
  // Must come before the App starts, since the storage folder is taken from this variable. main
  // later reopens the same folder with a clock one day further on.
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto clock = std::make_shared<tallybarn::SettableClock>();
  clock->set(tallybarn::parseDateTime("2024-03-01 08:00:00"));
  tallybarn::App app(clock);
  app.startup(std::make_shared<tallybarn::ScriptedDialogs>());
  app.db()->exec(
      "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
      "VALUES ('boss', 'x', 'admin', 1, '2024-03-01 08:00:00')");
  // One transaction for all the rows; outside it SQLite would commit each of up to 200000 inserts
  // by itself.
  app.db()->transaction([&](tallybarn::Conn& tx) {
    for (int i = 0; i < goods; ++i) {
      tx.exec("INSERT INTO goods (goods_code, name, spec, remark) VALUES (?, ?, ?, ?)",
              {"SP" + std::to_string(100000 + i), "商品名称 " + std::to_string(i),
               "规格 500ml × 24", std::string(120, 'r')});
    }
  });
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("tallybarn-bench-" + std::to_string(getpid()));
  for (int goods : {20000, 200000}) {
    const fs::path config = root / std::to_string(goods);
    seed(config, goods);
    const auto dbFile = config / "tallybarn" / "tallybarn.db";
    std::vector<double> startup, firstCall, lateCall, backup;
    for (int run = 0; run < kRuns; ++run) {
      // Removes the copy left by the run before, so each start meets the same state: a full
      // database and no backups.
      fs::remove_all(config / "tallybarn" / "backups");
      auto clock = std::make_shared<tallybarn::SettableClock>();
      clock->set(tallybarn::parseDateTime("2024-03-02 08:00:00"));
      tallybarn::App app(clock);
      tallybarn::Bridge bridge(app);
      const auto t0 = Clock::now();
      app.startup(std::make_shared<tallybarn::ScriptedDialogs>());
      startup.push_back(since(t0));
      const auto t1 = Clock::now();
      bridge.call("GetBootState", "[]");
      firstCall.push_back(since(t1));
      // A call that arrives while the copy holds the connection: its worst case.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto t2 = Clock::now();
      bridge.call("GetBootState", "[]");
      lateCall.push_back(since(t2));
      // Blocks until the copy is finished. The backup time counts from t0, so it also takes in the
      // start-up, both calls and the 2 ms sleep; it is not the length of the copy alone.
      app.awaitAutoBackup();
      backup.push_back(since(t0));
    }
    std::printf(
        "auto backup, %d goods (%.1f MB): start-up %.2f ms, first call %.2f ms, a call 2 ms "
        "later %.2f ms, backup done %.1f ms after start (medians of %d)\n",
        goods, static_cast<double>(fs::file_size(dbFile)) / 1e6, median(startup), median(firstCall),
        median(lateCall), median(backup), kRuns);
  }
  fs::remove_all(root);
}
