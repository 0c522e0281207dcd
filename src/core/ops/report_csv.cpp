// The business report as one CSV file: the records of its tables and ExportSalesReportCSV,
// written with the conventions of the goods and inventory files.
#include <string>
#include <vector>

#include "app.h"
#include "ops/csv.h"
#include "ops/report.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {

// Turns a finished report into rows of text cells and saves them as a CSV file where the user
// chooses. The row builder only formats: it reads no database and computes no figure, so the file
// carries the same rounded values that readReport left in the struct. Each section is a heading, a
// header row and its data, and a data row must keep the cell order of the header pushed before it.
// The export checks the period, reads the report, asks for a path, writes the file and only then
// adds the log entry.
std::vector<CsvRecord> reportRecords(const BusinessReport& r, const std::string& startDate,
                                     const std::string& endDate) {
  std::vector<CsvRecord> rows = {{"经营报表", startDate + " 至 " + endDate}, {}};
  rows.push_back({"汇总"});
  rows.push_back(
      {"销售额", "销售单数", "采购额", "采购单数", "销售成本（估算）", "估算毛利", "滞销商品数"});
  rows.push_back({trimNum(r.salesTotal), std::to_string(r.salesCount), trimNum(r.purchaseTotal),
                  std::to_string(r.purchaseCount), trimNum(r.costOfSales), trimNum(r.grossProfit),
                  std::to_string(r.idleCount)});
  rows.push_back({"毛利按商品当前成本价估算"});
  rows.push_back({"销售额与采购额均为净额：同期单据金额减去同期退货金额"});

  rows.push_back({});
  rows.push_back({"退货与盘点"});
  rows.push_back({"销售总额（退货前）", "销售退货额", "销售退货单数", "采购总额（退货前）",
                  "采购退货额", "采购退货单数", "盘盈金额", "盘亏金额", "盘点损益", "盘点单数"});
  rows.push_back({trimNum(r.salesGross), trimNum(r.salesReturns),
                  std::to_string(r.salesReturnCount), trimNum(r.purchaseGross),
                  trimNum(r.purchaseReturns), std::to_string(r.purchaseReturnCount),
                  trimNum(r.countGain), trimNum(r.countLoss), trimNum(r.countNet),
                  std::to_string(r.countCount)});
  rows.push_back({"盘盈盘亏按盘点时的成本价计，不计入估算毛利"});

  rows.push_back({});
  rows.push_back({"每日销售与采购"});
  rows.push_back({"日期", "销售额", "采购额"});
  // Days without documents come with zeros, so a period of 31 days gives 31 rows here.
  for (const auto& d : r.days) rows.push_back({d.date, trimNum(d.sales), trimNum(d.purchases)});

  rows.push_back({});
  rows.push_back({"热销商品"});
  rows.push_back({"商品编码", "商品名称", "单位", "销售数量", "销售额", "估算毛利"});
  for (const auto& g : r.topGoods) {
    rows.push_back(
        {g.goodsCode, g.name, g.unit, trimNum(g.num), trimNum(g.amount), trimNum(g.profit)});
  }

  rows.push_back({});
  rows.push_back({"客户排行"});
  rows.push_back({"客户", "销售单数", "销售额"});
  // Returns lower a customer's amount but not the count, so one who only returned goods in the
  // period can appear with count 0 and a negative amount.
  for (const auto& c : r.topCustomers) {
    rows.push_back({c.name, std::to_string(c.count), trimNum(c.amount)});
  }

  rows.push_back({});
  rows.push_back({"滞销商品"});
  rows.push_back({"商品编码", "商品名称", "库存数量", "库存成本"});
  for (const auto& g : r.idleGoods) {
    rows.push_back({g.goodsCode, g.name, trimNum(g.stockNum), trimNum(g.costTotal)});
  }
  return rows;
}

std::string App::ExportSalesReportCSV(const std::string& startDate, const std::string& endDate) {
  const auto user = requireAdmin();
  // Checked before any query or dialog. The trimmed dates it gives back, not the arguments, go
  // into the file name, the title row and the log.
  const ReportPeriod period = reportPeriod(startDate, endDate);
  const BusinessReport report = readReport(*db(), period);
  platform::releaseFreeMemory();
  const std::string chosen =
      dialogs().saveFile("导出经营报表", "经营报表-" + period.start + "至" + period.end + ".csv",
                         {{"CSV 文件 (*.csv)", "*.csv"}});
  // A cancelled dialog ends here, with nothing written or logged.
  if (chosen.empty()) return "";
  const std::string path = ensureExt(chosen, ".csv");
  platform::writeWholeFile(path, encodeCSV(reportRecords(report, period.start, period.end)));
  addLog(user->username, "报表", "经营报表", "导出 CSV，" + period.start + " 至 " + period.end,
         "成功");
  return path;
}

}  // namespace tallybarn
