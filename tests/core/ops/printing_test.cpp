// The counter printer's and the labels' settings, and the print hand-over to the shell.
#include <gtest/gtest.h>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Appends the whole string n times, so a multi-byte UTF-8 character is never split; zero or a
// negative n gives an empty string. The footer case passes 41 to land one character above the
// limit of 40.
std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class PrintingOps : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(PrintingOps);

TEST_P(PrintingOps, SaveChecksEveryKeyAndKeepsTheRest) {
  TestApp t;
  t.loginUser();
  EXPECT_EQ(errorOf([&] {
              t->SavePrinterSettings({{"receiptWidth", "58"}});
            }),
            "当前账号无此操作权限");
  t.loginAdmin();
  // Each map is sent as one save. The first eight fail on a single key; the last holds values that
  // pass one by one and fail only together.
  struct Case {
    StringMap in;
    const char* error;
  } refused[] = {
      {{{"receiptWidth", "76"}}, "打印设置 receiptWidth 的取值无效"},
      {{{"directPrint", "yes"}}, "打印设置 directPrint 的取值无效"},
      {{{"paperColour", "red"}}, "未知的打印设置：paperColour"},
      {{{"labelWidth", "12"}}, "自定义标签宽度应为 20 到 150 之间的数（毫米）"},
      {{{"labelHeight", "1e2"}}, "自定义标签高度应为 15 到 150 之间的数（毫米）"},
      {{{"sheetRows", "2.5"}}, "每张行数应为 1 到 30 之间的整数"},
      {{{"sheetLeft", "-1"}}, "左边距应为 0 到 50 之间的数（毫米）"},
      {{{"receiptFooter", repeated("谢", 41)}}, "小票结尾语不能超过 40 个字"},
      // 5 columns of 50 mm beside the 15 mm left margin never saved: wider than A4.
      {{{"labelLayout", "sheet"}, {"labelSize", "50x30"}, {"sheetCols", "5"}, {"sheetRows", "9"}},
       "标签排布超出 A4 纸张（265×283 毫米），请减少行列数或边距"},
  };
  // Counted after both logins, so only the refused saves could change the number.
  const int64_t logs = t.logCount();
  for (const auto& c : refused) {
    EXPECT_EQ(errorOf([&] { t->SavePrinterSettings(c.in); }), c.error) << c.error;
  }
  EXPECT_EQ(t.logCount(), logs) << "a refused save writes nothing";
  // The two rows were there before. A third would mean that part of a refused map was stored, such
  // as the layout from the last case.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_setting"), "2");

  // This sheet just fits A4: 4 columns of 48.5 mm and the 15 mm left margin make 209 of 210 mm.
  // The spaces around the footer, the full-width one included, and around the width are there to
  // be trimmed.
  t->SavePrinterSettings({{"receiptWidth", "80"},
                          {"receiptFooter", "  谢谢惠顾，欢迎再来\u3000"},
                          {"receiptAfterSale", "1"},
                          {"directPrint", "1"},
                          {"labelLayout", "sheet"},
                          {"labelSize", "custom"},
                          {"labelWidth", " 48.5 "},
                          {"labelHeight", "25"},
                          {"sheetCols", "4"},
                          {"sheetRows", "10"}});
  const StringMap s = t->GetSettings();
  EXPECT_EQ(s.at("receiptWidth"), "80");
  EXPECT_EQ(s.at("receiptFooter"), "谢谢惠顾，欢迎再来");
  // Millimetres are stored with two decimals, while the whole number of rows below keeps its plain
  // form.
  EXPECT_EQ(s.at("labelWidth"), "48.50");
  EXPECT_EQ(s.at("sheetRows"), "10");
  EXPECT_EQ(s.at("warehouseName"), "默认仓库") << "the other settings stay";
  EXPECT_EQ(t.lastLog(),
            (std::vector<std::string>{"boss", "设置", "打印设置", "保存小票与标签设置", "成功"}));

  // The fit is checked against what is stored: a wider label on the stored 4 columns is refused.
  EXPECT_EQ(errorOf([&] {
              // Only the width is sent; the rest comes from the save above. 4 × 60 + 15 gives 255
              // mm, too wide, while the height of 263 mm would still fit.
              t->SavePrinterSettings({{"labelWidth", "60"}});
            }),
            "标签排布超出 A4 纸张（255×263 毫米），请减少行列数或边距");
}

TEST_P(PrintingOps, PreparedJobGoesToTheNextPrintOnce) {
  TestApp t;
  PrintJob receipt{"receipt", 58, 120.5, false, ""};
  EXPECT_EQ(errorOf([&] { t->PreparePrint(receipt); }), "登录已失效，请重新登录");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->PreparePrint({"a4", 210, 297, false, ""}); }), "未知的打印类型");
  EXPECT_EQ(errorOf([&] { t->PreparePrint({"receipt", 58, 0, false, ""}); }), "打印纸张尺寸无效");
  // None of the three refused jobs may be left waiting.
  EXPECT_FALSE(t->takePrintJob()) << "an A4 print that nobody prepared keeps its own page";

  EXPECT_EQ(t->PreparePrint(receipt).how, "dialog");
  // Taking the job also clears it, which the second take below relies on.
  auto job = t->takePrintJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->kind, "receipt");
  EXPECT_DOUBLE_EQ(job->heightMm, 120.5);
  EXPECT_FALSE(job->direct);
  EXPECT_FALSE(t->takePrintJob()) << "taken once";

  t.loginAdmin();
  t->SavePrinterSettings({{"directPrint", "1"}});
  EXPECT_EQ(t->PreparePrint(receipt).how, "direct");
  // Read without a check for an empty result, so it needs the successful PreparePrint just before
  // it. It also empties the slot ahead of the label job.
  EXPECT_TRUE(t->takePrintJob()->direct);
  EXPECT_EQ(t->PreparePrint({"label", 40, 30, false, ""}).how, "dialog")
      << "labels always show the dialog: the roll printer is the default one";
  EXPECT_FALSE(t->takePrintJob()->direct);
}

TEST_P(PrintingOps, PdfGoesThroughTheSaveDialogWhereTheShellWritesFiles) {
  TestApp t;
  t.loginUser();
  // The flag asks for a PDF, and the last field becomes the suggested file name once ".pdf" is
  // added.
  const PrintJob pdf{"label", 40, 30, true, "商品标签-2024-03-15"};
  EXPECT_EQ(t->PreparePrint(pdf).how, "dialog")
      << "a shell without files prints through its dialog";
  EXPECT_TRUE(t.dialogs().shown().empty());

  t->setPrintsToFile(true);
  // No answer is queued, so the test dialog counts as cancelled. The job prepared above was never
  // taken, so the next check also shows that cancelling drops an older waiting job.
  EXPECT_EQ(t->PreparePrint(pdf).how, "cancelled");
  EXPECT_FALSE(t->takePrintJob()) << "a cancelled dialog prints nothing";

  // Chosen without an extension, to show that ".pdf" is added both in the returned plan and in the
  // waiting job.
  const std::string base = (t.configDir() / "labels").string();
  t.dialogs().queueAnswer(base);
  const PrintPlan plan = t->PreparePrint(pdf);
  EXPECT_EQ(plan.how, "file");
  EXPECT_EQ(plan.path, base + ".pdf");
  EXPECT_EQ(t->takePrintJob()->path, base + ".pdf");
  const auto shown = t.dialogs().shown();
  // The cancelled dialog is the first entry and the answered one the second; the print before
  // setPrintsToFile showed none.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "保存为 PDF");
  EXPECT_EQ(shown[1].defaultName, "商品标签-2024-03-15.pdf");
  ASSERT_EQ(shown[1].filters.size(), 1u);
  EXPECT_EQ(shown[1].filters[0].pattern, "*.pdf");
}

}  // namespace
}  // namespace tallybarn
