// Figures for backups on a shop server: 备份数据库 of a large shop (200 000 goods, orders, log)
// beside `pg_dump -Fc` of the same database, and 恢复数据库 of that backup file beside
// `pg_restore` of the dump, each the best of five on a private cluster over its socket.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "bench_util.h"
#include "pg_cluster.h"
#include "scripted_dialogs.h"

namespace {

namespace fs = std::filesystem;
using tallybarn::testing::PgCluster;

// Also the modulus that spreads order lines over goods ids, so a change here alters the seeded
// rows, the generated ids and the printed totals together.
constexpr int kGoods = 200000;
constexpr int kOrders = 10000;  // of each kind, three lines each
constexpr int kRuns = 5;

// Newest version first: the first path that exists wins, so with both 17 and 15 installed the 17
// tools run. With none of them there, the bare tool name is returned.
std::string pgBin(const std::string& tool) {
  for (const char* v : {"17", "16", "15"}) {
    const std::string p = std::string("/usr/lib/postgresql/") + v + "/bin/" + tool;
    if (fs::exists(p)) return p;
  }
  return tool;
}

// An App on `database` of the cluster, as a counter started with TALLYBARN_DATABASE.
struct Counter {
  // Declared before `app`, as are the dialogs, so both outlive it when the members are destroyed
  // in reverse order.
  std::shared_ptr<tallybarn::SettableClock> clock = std::make_shared<tallybarn::SettableClock>();
  std::shared_ptr<tallybarn::ScriptedDialogs> dialogs =
      std::make_shared<tallybarn::ScriptedDialogs>();
  std::unique_ptr<tallybarn::App> app;

  // The environment variable is process-wide, so it is set just before the App is built and
  // cleared once startup is done. That lets one program open counters on different databases one
  // after another. The clock gets its fixed time before the App sees it.
  Counter(const PgCluster& cluster, const std::string& database) {
    clock->set(tallybarn::parseDateTime("2024-03-15 10:00:00"));
    setenv("TALLYBARN_DATABASE", cluster.conninfo(database).c_str(), 1);
    app = std::make_unique<tallybarn::App>(clock);
    app->startup(dialogs);
    unsetenv("TALLYBARN_DATABASE");
  }
};

// Creates no tables itself, so an App must have started on `db` first. The foreign ids are
// computed rather than looked up, which needs a database whose id sequences still start at 1.
void seed(PgCluster& cluster, const std::string& db) {
  // Order lines use i / 3 to give each order three: i = 7 goes to order 3 and, for purchases,
  // goods 1 + 55433 = 55434. The bigint cast matters for sales, where 29999 * 104729 is about 3.14
  // billion and would overflow a 32-bit integer. The closing ANALYZE gives the planner statistics
  // for the new rows.
  cluster.sql(db,
              "INSERT INTO goods_category (name, sort) SELECT '分类' || i, i "
              "FROM generate_series(1, 20) i;"
              "INSERT INTO supplier (name) SELECT '供应商' || i FROM generate_series(1, 200) i;"
              "INSERT INTO customer (name) SELECT '客户' || i FROM generate_series(1, 500) i;"
              "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
              "warn_stock, category_id, status, remark) SELECT 'SP' || (100000 + i), "
              "'商品名称 ' || i, '规格 500ml × 24', '瓶', 1.25 + i % 97, 2.5 + i % 89, i % 500, "
              "10, 1 + i % 20, 1, repeat('r', 120) FROM generate_series(0, " +
                  std::to_string(kGoods - 1) +
                  ") i;"
                  "INSERT INTO purchase_order (order_no, supplier_id, total_money, create_user, "
                  "create_time) SELECT 'RK20240101' || lpad(i::text, 5, '0'), 1 + i % 200, "
                  "i * 1.5, 'boss', '2024-01-01 09:00:00' FROM generate_series(1, " +
                  std::to_string(kOrders) +
                  ") i;"
                  "INSERT INTO sale_order (order_no, customer_id, total_money, create_user, "
                  "create_time) SELECT 'CK20240102' || lpad(i::text, 5, '0'), 1 + i % 500, "
                  "i * 2.5, 'boss', '2024-01-02 09:00:00' FROM generate_series(1, " +
                  std::to_string(kOrders) +
                  ") i;"
                  "INSERT INTO purchase_order_item (order_id, goods_id, num, cost_price, subtotal) "
                  "SELECT 1 + i / 3, 1 + (i::bigint * 7919) % " +
                  std::to_string(kGoods) + ", 3, 1.5, 4.5 FROM generate_series(0, " +
                  std::to_string(kOrders * 3 - 1) +
                  ") i;"
                  "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) "
                  "SELECT 1 + i / 3, 1 + (i::bigint * 104729) % " +
                  std::to_string(kGoods) + ", 2, 2.5, 5 FROM generate_series(0, " +
                  std::to_string(kOrders * 3 - 1) +
                  ") i;"
                  "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
                  "SELECT 'boss', '出库', 'CK' || i, '销售出库', '成功', '2024-03-01 10:00:00' "
                  "FROM generate_series(1, 20000) i;"
                  "ANALYZE;");
}

// Needs at least one value, because the iterator is dereferenced unchecked; kRuns above zero
// guarantees that.
double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main() {
  auto cluster = PgCluster::create();
  // The process id keeps two runs at the same time out of each other's files.
  const fs::path work =
      fs::temp_directory_path() / ("tallybarn-bench-pgbackup-" + std::to_string(getpid()));
  fs::create_directories(work);
  // Set before the first App is built, so configuration placed by this variable lands in the
  // directory removed at the end.
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

  const std::string source = cluster->createDatabase();
  {
    // The inner block ends this App before the bulk insert starts, so it does not hold a
    // connection during seeding.
    Counter first(*cluster, source);
    first.app->CreateAdmin("boss", "secret1");
  }
  seed(*cluster, source);

  const std::string backupFile = (work / "backup.db").string();
  const std::string dumpFile = (work / "shop.dump").string();
  std::vector<double> backup, dump, restore, pgRestore;
  for (int run = 0; run < kRuns; ++run) {
    Counter c(*cluster, source);
    // Waiting here keeps that backup from competing with the timed one below.
    c.app->awaitAutoBackup();  // the day's automatic backup, claimed by the first start
    c.app->Login("boss", "secret1");
    // The answer must be queued before BackupDatabase asks for a path, or the scripted dialog has
    // nothing to give it.
    c.dialogs->queueAnswer(backupFile);
    backup.push_back(bench::timeMs([&] { c.app->BackupDatabase(); }));
    dump.push_back(bench::timeMs([&] {
      bench::runTool({pgBin("pg_dump"), "-Fc", "-f", dumpFile, "-d", cluster->conninfo(source)});
    }));
  }
  for (int run = 0; run < kRuns; ++run) {
    // Each run restores into a new database, so no run meets rows left by the one before. Startup,
    // admin creation and login stay outside the timing. The file read is the one the last backup
    // run left.
    const std::string target = cluster->createDatabase();
    Counter c(*cluster, target);
    c.app->CreateAdmin("boss", "secret1");
    c.app->Login("boss", "secret1");
    c.dialogs->queueAnswer(backupFile);
    restore.push_back(bench::timeMs([&] { c.app->RestoreDatabase(); }));
    // pg_restore runs without --clean and so creates the tables itself. It therefore gets a
    // database no App has started on, not `target`.
    const std::string fresh = cluster->createDatabase();
    pgRestore.push_back(bench::timeMs([&] {
      bench::runTool({pgBin("pg_restore"), "-d", cluster->conninfo(fresh), dumpFile});
    }));
  }
  // Sizes are in decimal megabytes, bytes divided by 1e6. The ratio is ours over the tool's, so
  // 300 ms against 200 ms prints 1.50x and lower is better.
  std::printf(
      "server backup, %d goods: 备份数据库 %.0f ms (file %.1f MB) vs pg_dump -Fc %.0f ms: %.2fx "
      "(goal <= 2)\n",
      kGoods, best(backup), static_cast<double>(fs::file_size(backupFile)) / 1e6, best(dump),
      best(backup) / best(dump));
  std::printf(
      "server restore, %d goods: 恢复数据库 %.0f ms vs pg_restore %.0f ms: %.2fx (goal <= 2)\n",
      kGoods, best(restore), best(pgRestore), best(restore) / best(pgRestore));
  fs::remove_all(work);
}
