// Figures for the goods import on the file of a shop of 20 000 goods: a file of 2 000 new goods,
// the same file again (every row an update), and one of 2 000 goods without codes (each drawn).
// Median of five runs each.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "bench_util.h"
#include "scripted_dialogs.h"

namespace {

// Times the goods import from end to end and prints three medians. Goods and categories go
// straight into the database first; each timed run then writes a CSV file, queues its path as an
// answer of the scripted dialogs and calls ImportGoodsCSV. If the rows reported as successful
// differ from kRows, an exception ends the benchmark before its figures are printed. The order of
// the three series matters, because the second sends codes that the first has stored.
constexpr int kGoods = 20000;
constexpr int kRows = 2000;
constexpr int kRuns = 5;

void writeFile(const std::string& path, const std::string& prefix, bool coded) {
  std::string text = "商品编码,商品名称,规格,单位,成本价,售价,预警库存,分类,备注\n";
  for (int i = 0; i < kRows; ++i) {
    // With prefix IM0- and i = 0 the row reads IM0-100000,导入商品 0,500ml,瓶,1.5,3,5,分类1, and when
    // coded is false its first field is empty.
    text += (coded ? prefix + std::to_string(100000 + i) : "") + ",导入商品 " + std::to_string(i) +
            ",500ml,瓶," + std::to_string(1 + i % 7) + ".5," + std::to_string(3 + i % 5) +
            ",5,分类" + std::to_string(1 + i % 3) + ",\n";
  }
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = bench::benchStorage(argc, argv, "tallybarn-import-bench");
  auto clock = std::make_shared<tallybarn::SettableClock>();
  clock->set(tallybarn::parseDateTime("2024-06-01 10:00:00"));
  auto dialogs = std::make_shared<tallybarn::ScriptedDialogs>();
  tallybarn::App app(clock);
  app.startup(dialogs);
  app.CreateAdmin("admin", "bench-secret");
  app.Login("admin", "bench-secret");
  // Makes 分类1 to 分类20, so the three categories named in the rows already exist.
  app.db()->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "INSERT INTO goods_category (name, sort) SELECT '分类' || i, i FROM n");
  app.db()->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kGoods) +
      ") INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num, "
      "category_id, status) SELECT 'SP' || (100000 + i), '商品' || i, '规格', '件', 1.5, 3, 100, "
      "1 + i % 20, 1 FROM n");

  const std::string file = (dir / "import.csv").string();
  // Writing the file and queueing the answer stay outside the timed call; the row count is checked
  // after it.
  auto importMs = [&](const std::function<void(int)>& write) {
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
      write(run);
      dialogs->queueAnswer(file);
      tallybarn::ImportResult r;
      ms.push_back(bench::timeMs([&] { r = app.ImportGoodsCSV(); }));
      if (r.success != kRows) throw std::runtime_error("import refused rows");
    }
    return bench::medianMs(ms);
  };
  const double fresh =
      importMs([&](int run) { writeFile(file, "IM" + std::to_string(run) + "-", true); });
  // Sends the codes of the first fresh run again, so this series has to come after that one.
  const double again = importMs([&](int) { writeFile(file, "IM0-", true); });
  const double drawn = importMs([&](int) { writeFile(file, "", false); });
  std::printf(
      "goods import on the file, %d goods: %d new rows %.1f ms, the same rows again (updates) "
      "%.1f ms, %d rows without codes %.1f ms\n",
      kGoods, kRows, fresh, again, kRows, drawn);
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}
