// The bridge: argument decoding and its refusals, result encoding, the binding script, and the
// access rule of every registered operation.
#include "bridge.h"

#include <gtest/gtest.h>

#include <set>

#include "test_app.h"

namespace tallybarn {
namespace {

using testing::TestApp;
using Status = CallResult::Status;

TEST(Bridge, RefusesBadArgumentsWithoutCallingTheOperation) {
  TestApp t;
  // Signed in as administrator, so that a refusal below comes from the arguments and not from the
  // access rule of SetUserStatus, CreateUser or SaveGoods.
  t.loginAdmin();
  Bridge bridge(t.app());
  // Taken before the calls and compared after them: a CreateUser row that got through to the
  // operation despite its bad arguments would raise the count.
  const int64_t users = std::stoll(t.value("SELECT COUNT(*) FROM sys_user"));
  struct Case {
    const char* op;
    const char* args;
    // The exact text the page gets. Positions count from 1, so [1, true] blames argument 2, and a
    // nested fault is named by its whole path: field items, item 1, field num.
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, so it is refused
    // for its range and not for its type.
    const char* message;
  } cases[] = {
      {"SetUserStatus", "[1.5, 1]", "参数错误：第 1 个参数应为整数"},
      {"SetUserStatus", R"(["1", 1])", "参数错误：第 1 个参数应为整数"},
      {"SetUserStatus", "[1, true]", "参数错误：第 2 个参数应为整数"},
      {"SetUserStatus", "[1]", "参数错误：需要 2 个参数，收到 1 个"},
      {"SetUserStatus", "[1, 1, 1]", "参数错误：需要 2 个参数，收到 3 个"},
      {"SetUserStatus", "[18446744073709551615, 1]", "参数错误：第 1 个参数超出整数范围"},
      {"CreateUser", R"(["carol", 123456, "user"])", "参数错误：第 2 个参数应为文本"},
      {"CreateUser", R"(["carol", "secret1")", "参数错误：不是有效的 JSON"},
      {"CreateUser", R"({"username": "carol"})", "参数错误：参数应为 JSON 数组"},
      {"SaveGoods", R"([{"name": "可乐", "categoryId": 1.5}])",
       "参数错误：第 1 个参数字段 categoryId 应为整数"},
      {"SaveGoods", R"([[1, 2]])", "参数错误：第 1 个参数应为对象"},
      {"CreateSale", R"([{"items": [{"goodsId": 1, "num": "3"}]}])",
       "参数错误：第 1 个参数字段 items 第 1 项字段 num 应为数字"},
      {"ListGoods", R"([{"onlyWarn": 1}])", "参数错误：第 1 个参数字段 onlyWarn 应为布尔值"},
  };
  // The operation and its arguments are printed with a failure, since many rows share one
  // operation and the name alone would not tell which one broke.
  for (const auto& c : cases) {
    const CallResult r = bridge.call(c.op, c.args);
    EXPECT_EQ(r.status, Status::kError) << c.op << " " << c.args;
    EXPECT_EQ(r.body, c.message) << c.op << " " << c.args;
  }
  EXPECT_EQ(std::stoll(t.value("SELECT COUNT(*) FROM sys_user")), users);
}

TEST(Bridge, EncodesResultsAndErrors) {
  TestApp t;
  Bridge bridge(t.app());
  // Nobody is signed in yet. A missing user and an operation with nothing to return both encode as
  // null, while an empty list stays [], so the page can loop over it without a null check.
  EXPECT_EQ(bridge.call("CurrentUser", "[]").envelope(), R"({"result":null})");
  EXPECT_EQ(bridge.call("Logout", "[]").envelope(), R"({"result":null})");
  EXPECT_EQ(bridge.call("LogTypes", "[]").envelope(), R"({"result":[]})");
  // A refusal travels under the key error instead of result. ListUsers needs an administrator, and
  // without a session the message asks for a new login.
  EXPECT_EQ(bridge.call("ListUsers", R"([""])").envelope(),
            R"({"error":"登录已失效，请重新登录"})");
  // An unknown name has a status of its own, apart from kError, so a caller can tell a missing
  // operation from one that ran and refused.
  EXPECT_EQ(bridge.call("NoSuchThing", "[]").status, Status::kUnknownOperation);
  // From here on a session is needed: ListUsers must succeed, and SaveSettings must get past its
  // access rule to reach the check of the warehouse name.
  t.loginAdmin();
  // This is the bare body, without the envelope. Comparing the whole text pins the order of the
  // keys and the set of fields, so a field added to the user record, a password hash for instance,
  // fails here.
  const std::string users = bridge.call("ListUsers", R"([""])").body;
  EXPECT_EQ(users, R"([{"id":1,"username":"boss","role":"admin","status":1,)"
                   R"("createTime":"2024-03-15 10:00:00"}])");
  // Missing keys and null leave the zero value: an empty warehouse name is refused as such.
  EXPECT_EQ(bridge.call("SaveSettings", R"([{"printTitle": "x"}])").body, "仓库名称不能为空");
  // A null in place of the whole object decodes like an object with no keys, and so meets the same
  // refusal.
  EXPECT_EQ(bridge.call("SaveSettings", "[null]").body, "仓库名称不能为空");
}

TEST(Bridge, InvalidUtf8InStoredTextIsReplacedNotFatal) {
  TestApp t;
  // Written by SQL, past the operations. The byte FF never occurs in valid UTF-8. The literal is
  // split after it because b is a hex digit: in one piece, the escape would swallow the b.
  t->db()->exec("INSERT INTO sys_setting VALUES ('broken', ?)", {std::string("a\xFF"
                                                                             "b")});
  Bridge bridge(t.app());
  const CallResult r = bridge.call("GetSettings", "[]");
  // Stops the test here on failure, as the checks below read the settings out of the body.
  ASSERT_EQ(r.status, Status::kOk);
  // The one bad byte becomes the three bytes EF BF BD, which are U+FFFD, the replacement
  // character; the letters on both sides stay.
  EXPECT_NE(r.body.find("\"broken\":\"a\xEF\xBF\xBD"
                        "b\""),
            std::string::npos);
  // The same value once more, read back through a JSON parser, which shows that the envelope
  // around the repaired text is still well formed.
  EXPECT_EQ(Json::parse(r.envelope())["result"]["broken"],
            "a\xEF\xBF\xBD"
            "b");
}

// The envelope is composed as text: it must still be one valid JSON value whatever the body.
TEST(Bridge, EnvelopeIsValidJsonForEveryKindOfBody) {
  // The results are built by hand, so envelope() is tested without a bridge or a database. A kOk
  // body is JSON already and goes in unchanged: "text" keeps its own quotes and gains none. A
  // kError body is plain text that has to be quoted and escaped, and its invalid bytes replaced.
  // An unknown operation has an empty body and gets a fixed message.
  struct Case {
    CallResult in;
    std::string envelope;
  } cases[] = {
      {{Status::kOk, R"([{"a":"x"},2])"}, R"({"result":[{"a":"x"},2]})"},
      {{Status::kOk, "\"text\""}, R"({"result":"text"})"},
      {{Status::kError, "引号\"与\\反斜杠\n换行"}, R"({"error":"引号\"与\\反斜杠\n换行"})"},
      {{Status::kError, std::string("商品【a\xFF"
                                    "b】已停用")},
       "{\"error\":\"商品【a\xEF\xBF\xBD"
       "b】已停用\"}"},
      {{Status::kUnknownOperation, ""}, R"({"error":"未知的操作"})"},
  };
  for (const auto& c : cases) {
    const std::string got = c.in.envelope();
    EXPECT_EQ(got, c.envelope);
    // Checked apart from the comparison, because an expected text in the table could itself be
    // invalid JSON and still match.
    EXPECT_TRUE(Json::accept(got)) << got;
  }
}

TEST(Bridge, BindingScriptNamesEveryOperation) {
  TestApp t;
  Bridge bridge(t.app());
  const std::string js = bridge.bindingScript("TRANSPORT_FN");
  // The transport expression is put into the script as it stands, not as a quoted string.
  EXPECT_NE(js.find("const send = TRANSPORT_FN;"), std::string::npos);
  for (const auto& op : bridge.operations()) {
    // Searched with its quotes, so that a longer name cannot stand in for a shorter one:
    // "GetSaleReturn" does not contain "GetSale" with the closing quote.
    EXPECT_NE(js.find("\"" + op + "\""), std::string::npos) << op;
  }
}

// The access rule of every page-callable operation, under nobody, an ordinary user and an
// administrator. Arguments are zero values: only the rule's messages matter here.
TEST(Bridge, AccessRuleOfEveryOperation) {
  // kNone lets anybody call, kSession wants any signed-in user, and kAdmin wants an administrator.
  enum Rule { kNone, kSession, kAdmin };
  struct Case {
    const char* op;
    const char* args;
    Rule rule;
  } cases[] = {
      {"GetAppInfo", "[]", kNone},
      {"GetBootState", "[]", kNone},
      {"GetSettings", "[]", kNone},
      {"SaveSettings", "[{}]", kAdmin},
      {"SavePrinterSettings", "[{}]", kAdmin},
      {"PreparePrint", "[{}]", kSession},
      {"ListLogs", "[{}]", kAdmin},
      {"ListLogsPage", "[{}, 1, 20]", kAdmin},
      {"LogTypes", "[]", kNone},
      {"CreateAdmin", R"(["", ""])", kNone},
      {"Login", R"(["", ""])", kNone},
      {"Logout", "[]", kNone},
      {"CurrentUser", "[]", kNone},
      {"ChangePassword", R"(["", ""])", kSession},
      {"ListUsers", R"([""])", kAdmin},
      {"CreateUser", R"(["", "", ""])", kAdmin},
      {"SetUserStatus", "[0, 0]", kAdmin},
      {"ResetUserPassword", R"([0, ""])", kAdmin},
      {"ListGoods", "[{}]", kNone},
      {"InventoryList", "[{}]", kNone},
      {"ListGoodsPage", "[{}, 1, 20]", kNone},
      {"InventoryPage", "[{}, 1, 20]", kNone},
      {"SearchGoods", R"(["", 20])", kNone},
      {"SaveGoods", "[{}]", kAdmin},
      {"SetGoodsStatus", "[0, 0]", kAdmin},
      {"ListCategories", "[]", kNone},
      {"SaveCategory", R"([0, "", 0])", kAdmin},
      {"DeleteCategory", "[0]", kAdmin},
      {"ListPartners", R"(["supplier", ""])", kNone},
      {"SavePartner", R"(["supplier", {}])", kAdmin},
      {"DeletePartner", R"(["supplier", 0])", kAdmin},
      {"ListPartnersPage", R"(["customer", {}, 1, 20])", kSession},
      {"GetPartnerBalance", R"(["customer", 0])", kSession},
      {"OpenDocuments", R"(["customer", 0])", kSession},
      {"CreateReceipt", "[{}]", kSession},
      {"CreatePayment", "[{}]", kSession},
      {"ListReceiptsPage", "[{}, 1, 20]", kSession},
      {"ListPaymentsPage", "[{}, 1, 20]", kSession},
      {"GetReceipt", "[0]", kSession},
      {"GetPayment", "[0]", kSession},
      {"DeleteReceipt", "[0]", kAdmin},
      {"DeletePayment", "[0]", kAdmin},
      {"CreateOpeningBalance", R"(["customer", {}])", kAdmin},
      {"DeleteOpeningBalance", "[0]", kAdmin},
      {"GetStatement", R"(["customer", 0, "", "", 1, 20])", kSession},
      {"ExportStatementCSV", R"(["customer", 0, "", ""])", kSession},
      {"SaveStatementPDF", R"(["customer", 0, "", "", ""])", kSession},
      {"AgeingPage", R"(["customer", "", 1, 20])", kAdmin},
      {"CreatePurchase", "[{}]", kSession},
      {"CreateSale", "[{}]", kSession},
      {"ListPurchases", "[{}]", kNone},
      {"ListSales", "[{}]", kNone},
      {"ListPurchasesPage", "[{}, 1, 20]", kNone},
      {"ListSalesPage", "[{}, 1, 20]", kNone},
      {"GetPurchase", "[0]", kNone},
      {"GetSale", "[0]", kNone},
      {"DeletePurchase", "[0]", kAdmin},
      {"DeleteSale", "[0]", kAdmin},
      {"GetSaleReturnSheet", "[0]", kSession},
      {"GetPurchaseReturnSheet", "[0]", kSession},
      {"CreateSaleReturn", "[{}]", kSession},
      {"CreatePurchaseReturn", "[{}]", kSession},
      {"ListSaleReturnsPage", "[{}, 1, 20]", kSession},
      {"ListPurchaseReturnsPage", "[{}, 1, 20]", kSession},
      {"GetSaleReturn", "[0]", kSession},
      {"GetPurchaseReturn", "[0]", kSession},
      {"DeleteSaleReturn", "[0]", kAdmin},
      {"DeletePurchaseReturn", "[0]", kAdmin},
      {"CountSheetPage", R"([{"mode": "all"}, 1, 20])", kAdmin},
      {"CountBooks", "[[]]", kAdmin},
      {"SaveStockCount", "[{}]", kAdmin},
      {"ListStockCountsPage", "[{}, 1, 20]", kAdmin},
      {"GetStockCount", "[0]", kAdmin},
      {"ExportStockCountCSV", "[0]", kAdmin},
      {"GoodsMovementsPage", "[0, 1, 20]", kSession},
      {"ExportGoodsMovementsCSV", "[0]", kAdmin},
      {"ExportGoodsCSV", "[]", kAdmin},
      {"ExportInventoryCSV", "[]", kAdmin},
      {"ImportGoodsCSV", "[]", kAdmin},
      {"ImportProgress", "[]", kAdmin},
      {"SalesReport", R"(["", ""])", kAdmin},
      {"ExportSalesReportCSV", R"(["", ""])", kAdmin},
      {"GetToday", "[]", kSession},
      {"BackupDatabase", "[]", kAdmin},
      {"RestoreDatabase", "[]", kAdmin},
      {"BackupProgress", "[]", kAdmin},
      {"AutoBackupStatus", "[]", kAdmin},
      {"GetDatabaseInfo", "[]", kAdmin},
      // With accounts in place the server form is the administrator's; ConnectServer refuses
      // everybody then, with its own text.
      {"TestServerConnection", "[{}]", kAdmin},
      {"ConnectServer", "[{}]", kNone},
      {"MigrateToServer", "[{}]", kAdmin},
      {"UseLocalDatabase", "[]", kAdmin},
      {"ConnectedCounters", "[]", kAdmin},
  };
  // A refusal by the access rule is recognised by these two texts alone, so a change of wording in
  // the program has to be made here too.
  const std::string kSessionMsg = "登录已失效，请重新登录";
  const std::string kAdminMsg = "当前账号无此操作权限";

  TestApp t;
  // Accounts from the start: the server form's rule depends on whether any exists.
  t.addUser("clerk");
  // The loop below compares the session's username with clerk and boss to see who is signed in.
  t.addUser("boss", "secret1", "admin");
  Bridge bridge(t.app());
  std::set<std::string> covered;
  for (const auto& c : cases) covered.insert(c.op);
  const auto ops = bridge.operations();
  // Equality holds in both directions: a newly registered operation without a row fails, and so
  // does a row whose operation is gone. A new operation therefore cannot go in without its rule
  // being stated here.
  EXPECT_EQ(covered, std::set<std::string>(ops.begin(), ops.end()));

  for (const char* who : {"nobody", "user", "admin"}) {
    // The rows run in order against one app, so whatever a call changes, the session included, is
    // still there for the next row.
    for (const auto& c : cases) {
      // Log in again only when the previous call (Logout, say) changed the session.
      const auto current = t->CurrentUser();
      const std::string name = current ? current->username : "nobody";
      const std::string wanted = std::string(who) == "user"    ? "clerk"
                                 : std::string(who) == "admin" ? "boss"
                                                               : "nobody";
      // For example, after the Logout row as user the name is nobody while clerk is wanted, so
      // clerk signs in again before the CurrentUser row. For nobody, logging out is enough.
      if (name != wanted) {
        t->Logout();
        if (wanted == "clerk") t.loginUser();
        if (wanted == "boss") t.loginAdmin();
      }
      const CallResult r = bridge.call(c.op, c.args);
      // Nobody gets the login message even for kAdmin rows, so the session is checked before the
      // role. An ordinary user is refused on kAdmin rows only, and for the administrator this
      // stays empty.
      std::string want;  // the rule's refusal, or none
      if (std::string(who) == "nobody" && c.rule != kNone) want = kSessionMsg;
      if (std::string(who) == "user" && c.rule == kAdmin) want = kAdminMsg;
      if (want.empty()) {
        // Zero values often fail for reasons of their own, as SaveSettings does on its empty
        // warehouse name. Such an error passes: it shows that the call got beyond the access rule.
        EXPECT_TRUE(r.status == Status::kOk || (r.body != kSessionMsg && r.body != kAdminMsg))
            << c.op << " as " << who << ": " << r.body;
      } else {
        EXPECT_EQ(r.status, Status::kError) << c.op << " as " << who;
        // The exact text also proves the order of checks. Had the operation looked at its zero
        // values first, the body would hold a complaint about them instead.
        EXPECT_EQ(r.body, want) << c.op << " as " << who;
      }
    }
  }
}

}  // namespace
}  // namespace tallybarn
