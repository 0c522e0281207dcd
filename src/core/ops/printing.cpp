// The counter printer's and the labels' settings, and the hand-over of a roll or label print to
// the shell: the page says what it is about to print, the shell's print step takes it.
#include <cmath>
#include <set>

#include "app.h"
#include "ops/csv.h"
#include "platform/platform.h"
#include "text.h"

namespace tallybarn {
namespace {

// A prepared job older than this belongs to a print that never started; the next print is
// someone else's (an A4 document) and must not get its page.
constexpr auto kPendingPrintLife = std::chrono::seconds(20);
constexpr std::size_t kFooterMaxChars = 40;
constexpr double kA4Width = 210, kA4Height = 297;

struct Choice {
  const char* key;
  std::set<std::string> values;
};

const std::vector<Choice>& choices() {
  static const std::vector<Choice> list = {
      {"receiptWidth", {"58", "80"}},     {"receiptAfterSale", {"0", "1"}},
      {"directPrint", {"0", "1"}},        {"labelSize", {"40x30", "50x30", "60x40", "custom"}},
      {"labelLayout", {"roll", "sheet"}}, {"labelDpi", {"203", "300", "600"}},
  };
  return list;
}

struct Range {
  const char* key;
  const char* name;
  double min, max;
  bool whole;
};

const std::vector<Range>& ranges() {
  static const std::vector<Range> list = {
      {"labelWidth", "自定义标签宽度", 20, 150, false},
      {"labelHeight", "自定义标签高度", 15, 150, false},
      {"sheetRows", "每张行数", 1, 30, true},
      {"sheetCols", "每张列数", 1, 10, true},
      {"sheetTop", "上边距", 0, 50, false},
      {"sheetLeft", "左边距", 0, 50, false},
      {"sheetGapX", "列间距", 0, 20, false},
      {"sheetGapY", "行间距", 0, 20, false},
  };
  return list;
}

// Millimetres to a tenth: finer than any printer places a label.
std::string trimmedNumber(double v) { return trimNum(std::round(v * 10) / 10); }

// The value of a numeric setting, or the failure that names it.
double numberSetting(const Range& r, const std::string& text) {
  const std::string t = trim(text);
  const std::string message = std::string(r.name) + "应为 " + trimNum(r.min) + " 到 " +
                              trimNum(r.max) + (r.whole ? " 之间的整数" : " 之间的数（毫米）");
  if (t.empty() || t.find_first_not_of("0123456789.") != std::string::npos ||
      t.find('.') != t.rfind('.')) {
    throw AppError(message);
  }
  const double v = platform::parseCDouble(t);
  if (!std::isfinite(v) || v < r.min || v > r.max || (r.whole && v != std::floor(v))) {
    throw AppError(message);
  }
  return v;
}

double settingOr(const StringMap& m, const char* key, double fallback) {
  const auto it = m.find(key);
  return it == m.end() ? fallback : platform::parseCDouble(it->second);
}

}  // namespace

void App::SavePrinterSettings(const StringMap& s) {
  const auto user = requireAdmin();
  StringMap clean;
  for (const auto& [key, value] : s) {
    if (key == "receiptFooter") {
      const std::string footer = trim(value);
      if (codePointCount(footer) > kFooterMaxChars) {
        throw AppError("小票结尾语不能超过 " + std::to_string(kFooterMaxChars) + " 个字");
      }
      clean[key] = footer;
      continue;
    }
    bool known = false;
    for (const Choice& c : choices()) {
      if (key != c.key) continue;
      known = true;
      if (!c.values.count(value)) throw AppError("打印设置 " + key + " 的取值无效");
      clean[key] = value;
    }
    for (const Range& r : ranges()) {
      if (key != r.key) continue;
      known = true;
      clean[key] = trimmedNumber(numberSetting(r, value));
    }
    if (!known) throw AppError("未知的打印设置：" + key);
  }

  // A sheet of labels must fit on A4, with what is stored and what comes now together.
  StringMap merged = GetSettings();
  for (const auto& [key, value] : clean) merged[key] = value;
  if (merged["labelLayout"] == "sheet") {
    double w = 40, h = 30;
    const std::string size = merged["labelSize"];
    if (size == "50x30") w = 50;
    if (size == "60x40") w = 60, h = 40;
    if (size == "custom") {
      w = settingOr(merged, "labelWidth", 40);
      h = settingOr(merged, "labelHeight", 30);
    }
    const double cols = settingOr(merged, "sheetCols", 4), rows = settingOr(merged, "sheetRows", 9);
    // The card's defaults for what was never saved.
    const double width = settingOr(merged, "sheetLeft", 15) + cols * w +
                         (cols - 1) * settingOr(merged, "sheetGapX", 0);
    const double height = settingOr(merged, "sheetTop", 13) + rows * h +
                          (rows - 1) * settingOr(merged, "sheetGapY", 0);
    if (width > kA4Width || height > kA4Height) {
      throw AppError("标签排布超出 A4 纸张（" + trimmedNumber(width) + "×" + trimmedNumber(height) +
                     " 毫米），请减少行列数或边距");
    }
  }

  auto db = this->db();
  for (const auto& [key, value] : clean) {
    db->exec(
        "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
        "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value",
        {key, value});
  }
  addLog(user->username, "设置", "打印设置", "保存小票与标签设置", "成功");
}

PrintPlan App::PreparePrint(const PrintJob& job) {
  requireLogin();
  if (job.kind != "receipt" && job.kind != "label") throw AppError("未知的打印类型");
  // Nothing is narrower than a label or longer than a very long receipt: a page outside these
  // is a fault of the page, not something to send to a printer.
  if (!(job.widthMm >= 10 && job.widthMm <= kA4Width) ||
      !(job.heightMm >= 10 && job.heightMm <= 5000)) {
    throw AppError("打印纸张尺寸无效");
  }
  PendingPrint pending{job.kind, job.widthMm, job.heightMm, false, ""};
  PrintPlan plan{"dialog", ""};
  if (job.toFile) {
    if (printsToFile_) {
      std::string name = trim(job.fileName);
      if (name.empty()) name = "打印-" + todayStr() + ".pdf";
      const std::string chosen = dialogs().saveFile("保存为 PDF", ensureExt(name, ".pdf"),
                                                    {{"PDF 文件 (*.pdf)", "*.pdf"}});
      if (chosen.empty()) {
        // Nothing prints now, so no earlier job may wait for the next print either.
        std::lock_guard lock(printMu_);
        pendingPrint_.reset();
        return {"cancelled", ""};
      }
      pending.path = ensureExt(chosen, ".pdf");
      plan = {"file", pending.path};
    }
  } else if (job.kind == "receipt" && GetSettings()["directPrint"] == "1") {
    pending.direct = true;
    plan.how = "direct";
  }
  std::lock_guard lock(printMu_);
  pendingPrint_ = pending;
  pendingPrintAt_ = std::chrono::steady_clock::now();
  return plan;
}

std::optional<App::PendingPrint> App::takePrintJob() {
  std::lock_guard lock(printMu_);
  std::optional<PendingPrint> job;
  job.swap(pendingPrint_);
  if (job && std::chrono::steady_clock::now() - pendingPrintAt_ > kPendingPrintLife) return {};
  return job;
}

}  // namespace tallybarn
