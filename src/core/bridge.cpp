// The operation table and the typed decoding of positional JSON arguments.
#include "bridge.h"

#include <algorithm>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ops/report.h"

namespace tallybarn {
namespace {

// Refusal of the arguments of a call; the operation is never entered.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The result's JSON text. A list is written one record at a time, so a listing of 20 000 rows
// never exists as one document in memory beside its text.
std::string dumpText(const Json& j) {
  // Compact output with non-ASCII characters left as UTF-8. The replace handler turns invalid
  // UTF-8 bytes into U+FFFD; the library's default would throw here, so one damaged string would
  // fail a whole reply.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// Chosen over the templates below for this pointer type. A null pointer becomes the JSON text null
// rather than being dereferenced.
std::string encode(const std::shared_ptr<const SessionUser>& u) {
  return u ? dumpText(Json(*u)) : "null";
}
template <typename T>
std::string encode(const T& v) {
  return dumpText(Json(v));
}
// More specialised than the overload above, so overload resolution picks it for vectors. Two
// records give [{…},{…}] and an empty list gives [].
template <typename T>
std::string encode(const std::vector<T>& list) {
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before each record except the first, so none trails at the end.
    if (i) text += ',';
    text += dumpText(Json(list[i]));
  }
  text += ']';
  return text;
}

template <typename... A, std::size_t... I>
std::tuple<std::decay_t<A>...> decodeArgs(const Json& args, std::index_sequence<I...>) {
  // decay_t strips references and const, so a parameter declared as const std::string& gets a
  // std::string of its own to decode into.
  std::tuple<std::decay_t<A>...> values;
  // For an operation without parameters the fold expands to nothing and this lambda is never used,
  // hence maybe_unused.
  [[maybe_unused]] auto one = [&](std::size_t index, auto& out) {
    try {
      readJson(args[index], out);
    } catch (const JsonTypeError& e) {
      // Positions are counted from 1 for the user: index 0 is reported as 第 1 个参数.
      throw ArgError("参数错误：第 " + std::to_string(index + 1) + " 个参数" + e.what());
    }
  };
  (one(I, std::get<I>(values)), ...);
  return values;
}

// Builds a table handler from a pointer to member. R and A are deduced from the method's
// declaration, so changing a signature on App changes the accepted argument count and types with
// no edit here.
template <typename R, typename... A>
Bridge::Handler wrap(R (App::*fn)(A...)) {
  // fn is captured by value because the handler outlives this call to wrap.
  return [fn](App& app, const Json& args) -> std::string {
    // The count must match exactly; there are no optional arguments. Two parameters and one
    // argument give 需要 2 个参数，收到 1 个. This check also keeps the indexing in decodeArgs within
    // bounds.
    if (args.size() != sizeof...(A)) {
      throw ArgError("参数错误：需要 " + std::to_string(sizeof...(A)) + " 个参数，收到 " +
                     std::to_string(args.size()) + " 个");
    }
    auto values = decodeArgs<A...>(args, std::index_sequence_for<A...>{});
    // The values are passed as lvalues of the tuple, which lives until the handler returns, so
    // reference parameters stay valid throughout the call.
    auto call = [&](auto&... v) { return (app.*fn)(v...); };
    // A void result can't be handed to encode, so this branch must be settled at compile time.
    // Such operations answer null.
    if constexpr (std::is_void_v<R>) {
      std::apply(call, values);
      return "null";
    } else {
      return encode(std::apply(call, values));
    }
  };
}

}  // namespace

// Composed as text around the body, which is already the result's JSON: a listing of 20 000
// rows is not parsed and dumped again on its way out.
std::string CallResult::envelope() const {
  if (status == Status::kOk) {
    static constexpr std::string_view kHead = "{\"result\":", kTail = "}";
    std::string reply;
    reply.reserve(kHead.size() + body.size() + kTail.size());
    reply.append(kHead).append(body).append(kTail);
    return reply;
  }
  // An error body is plain text, not JSON, so it is wrapped as a JSON string and dumpText escapes
  // its quotes and line breaks. An unknown operation carries an empty body and gets its wording
  // here.
  const Json message = status == Status::kError ? Json(body) : Json("未知的操作");
  return "{\"error\":" + dumpText(message) + "}";
}

// Keeps only a reference, so the App must outlive the Bridge. The table is filled here and only
// read by the const methods.
Bridge::Bridge(App& app) : app_(app) {
  // Each name is what the page calls, and the order is the one operations() reports. An entry
  // added here also appears in the binding script.
  table_ = {
      {"GetAppInfo", wrap(&App::GetAppInfo)},
      {"GetBootState", wrap(&App::GetBootState)},
      {"GetSettings", wrap(&App::GetSettings)},
      {"SaveSettings", wrap(&App::SaveSettings)},
      {"SavePrinterSettings", wrap(&App::SavePrinterSettings)},
      {"PreparePrint", wrap(&App::PreparePrint)},
      {"ListLogs", wrap(&App::ListLogs)},
      {"ListLogsPage", wrap(&App::ListLogsPage)},
      {"LogTypes", wrap(&App::LogTypes)},
      {"CreateAdmin", wrap(&App::CreateAdmin)},
      {"Login", wrap(&App::Login)},
      {"Logout", wrap(&App::Logout)},
      {"CurrentUser", wrap(&App::CurrentUser)},
      {"ChangePassword", wrap(&App::ChangePassword)},
      {"ListUsers", wrap(&App::ListUsers)},
      {"CreateUser", wrap(&App::CreateUser)},
      {"SetUserStatus", wrap(&App::SetUserStatus)},
      {"ResetUserPassword", wrap(&App::ResetUserPassword)},
      {"ListGoods", wrap(&App::ListGoods)},
      {"InventoryList", wrap(&App::InventoryList)},
      {"ListGoodsPage", wrap(&App::ListGoodsPage)},
      {"SearchGoods", wrap(&App::SearchGoods)},
      {"InventoryPage", wrap(&App::InventoryPage)},
      {"SaveGoods", wrap(&App::SaveGoods)},
      {"SetGoodsStatus", wrap(&App::SetGoodsStatus)},
      {"ListCategories", wrap(&App::ListCategories)},
      {"SaveCategory", wrap(&App::SaveCategory)},
      {"DeleteCategory", wrap(&App::DeleteCategory)},
      {"ListPartners", wrap(&App::ListPartners)},
      {"SavePartner", wrap(&App::SavePartner)},
      {"DeletePartner", wrap(&App::DeletePartner)},
      {"ListPartnersPage", wrap(&App::ListPartnersPage)},
      {"GetPartnerBalance", wrap(&App::GetPartnerBalance)},
      {"OpenDocuments", wrap(&App::OpenDocuments)},
      {"CreateReceipt", wrap(&App::CreateReceipt)},
      {"CreatePayment", wrap(&App::CreatePayment)},
      {"ListReceiptsPage", wrap(&App::ListReceiptsPage)},
      {"ListPaymentsPage", wrap(&App::ListPaymentsPage)},
      {"GetReceipt", wrap(&App::GetReceipt)},
      {"GetPayment", wrap(&App::GetPayment)},
      {"DeleteReceipt", wrap(&App::DeleteReceipt)},
      {"DeletePayment", wrap(&App::DeletePayment)},
      {"CreateOpeningBalance", wrap(&App::CreateOpeningBalance)},
      {"DeleteOpeningBalance", wrap(&App::DeleteOpeningBalance)},
      {"GetStatement", wrap(&App::GetStatement)},
      {"ExportStatementCSV", wrap(&App::ExportStatementCSV)},
      {"SaveStatementPDF", wrap(&App::SaveStatementPDF)},
      {"AgeingPage", wrap(&App::AgeingPage)},
      {"CreatePurchase", wrap(&App::CreatePurchase)},
      {"CreateSale", wrap(&App::CreateSale)},
      {"ListPurchases", wrap(&App::ListPurchases)},
      {"ListPurchasesPage", wrap(&App::ListPurchasesPage)},
      {"ListSales", wrap(&App::ListSales)},
      {"ListSalesPage", wrap(&App::ListSalesPage)},
      {"GetPurchase", wrap(&App::GetPurchase)},
      {"GetSale", wrap(&App::GetSale)},
      {"DeletePurchase", wrap(&App::DeletePurchase)},
      {"DeleteSale", wrap(&App::DeleteSale)},
      {"GetSaleReturnSheet", wrap(&App::GetSaleReturnSheet)},
      {"GetPurchaseReturnSheet", wrap(&App::GetPurchaseReturnSheet)},
      {"CreateSaleReturn", wrap(&App::CreateSaleReturn)},
      {"CreatePurchaseReturn", wrap(&App::CreatePurchaseReturn)},
      {"ListSaleReturnsPage", wrap(&App::ListSaleReturnsPage)},
      {"ListPurchaseReturnsPage", wrap(&App::ListPurchaseReturnsPage)},
      {"GetSaleReturn", wrap(&App::GetSaleReturn)},
      {"GetPurchaseReturn", wrap(&App::GetPurchaseReturn)},
      {"DeleteSaleReturn", wrap(&App::DeleteSaleReturn)},
      {"DeletePurchaseReturn", wrap(&App::DeletePurchaseReturn)},
      {"CountSheetPage", wrap(&App::CountSheetPage)},
      {"CountBooks", wrap(&App::CountBooks)},
      {"SaveStockCount", wrap(&App::SaveStockCount)},
      {"ListStockCountsPage", wrap(&App::ListStockCountsPage)},
      {"GetStockCount", wrap(&App::GetStockCount)},
      {"ExportStockCountCSV", wrap(&App::ExportStockCountCSV)},
      {"GoodsMovementsPage", wrap(&App::GoodsMovementsPage)},
      {"ExportGoodsMovementsCSV", wrap(&App::ExportGoodsMovementsCSV)},
      {"ExportGoodsCSV", wrap(&App::ExportGoodsCSV)},
      {"ExportInventoryCSV", wrap(&App::ExportInventoryCSV)},
      {"ImportGoodsCSV", wrap(&App::ImportGoodsCSV)},
      {"ImportProgress", wrap(&App::ImportProgress)},
      {"SalesReport", wrap(&App::SalesReport)},
      {"ExportSalesReportCSV", wrap(&App::ExportSalesReportCSV)},
      {"GetToday", wrap(&App::GetToday)},
      {"BackupDatabase", wrap(&App::BackupDatabase)},
      {"RestoreDatabase", wrap(&App::RestoreDatabase)},
      {"BackupProgress", wrap(&App::BackupProgress)},
      {"AutoBackupStatus", wrap(&App::AutoBackupStatus)},
      {"GetDatabaseInfo", wrap(&App::GetDatabaseInfo)},
      {"TestServerConnection", wrap(&App::TestServerConnection)},
      {"ConnectServer", wrap(&App::ConnectServer)},
      {"MigrateToServer", wrap(&App::MigrateToServer)},
      {"UseLocalDatabase", wrap(&App::UseLocalDatabase)},
      {"ConnectedCounters", wrap(&App::ConnectedCounters)},
  };
}

CallResult Bridge::call(std::string_view op, std::string_view argsJson) const {
  using Status = CallResult::Status;
  const Entry* entry = nullptr;
  for (const auto& e : table_) {
    if (e.name == op) entry = &e;
  }
  // Checked before the arguments, so an unknown name with malformed JSON is still reported as
  // unknown.
  if (!entry) return {Status::kUnknownOperation, ""};

  Json args;
  try {
    args = Json::parse(argsJson);
  } catch (const Json::exception&) {
    return {Status::kError, "参数错误：不是有效的 JSON"};
  }
  // Without this, a bare null, whose size is 0, would pass the count check of an operation that
  // takes no arguments.
  if (!args.is_array()) return {Status::kError, "参数错误：参数应为 JSON 数组"};

  app_.awaitStartup();
  try {
    // The progress polls read no database and must answer while a long call holds it; the
    // calls around login see the ended session as "nobody logged in" rather than an error.
    static constexpr std::string_view kUnchecked[] = {"ImportProgress", "BackupProgress"};
    static constexpr std::string_view kQuiet[] = {"GetBootState", "GetAppInfo", "GetSettings",
                                                  "CurrentUser",  "Login",      "Logout"};
    auto among = [&](const auto& names) {
      return std::find(std::begin(names), std::end(names), op) != std::end(names);
    };
    // ListGoods passes true, Login passes false, and ImportProgress skips the call entirely. This
    // runs before the handler, so the session is dealt with before the arguments are counted or
    // decoded.
    if (!among(kUnchecked)) app_.endSessionIfRestored(!among(kQuiet));
    return {Status::kOk, entry->handler(app_, args)};
  } catch (const Json::exception&) {
    // The JSON library's own texts ("[json.exception…]") mean nothing to a shop assistant.
    return {Status::kError, "数据格式错误"};
  } catch (const std::exception& e) {
    // ArgError texts from wrap and decodeArgs arrive here. The Json::exception handler has to
    // stand first, since that type also derives from std::exception.
    return {Status::kError, e.what()};
  } catch (...) {
    return {Status::kError, "未知错误"};
  }
}

bool Bridge::has(std::string_view op) const {
  for (const auto& e : table_) {
    if (e.name == op) return true;
  }
  return false;
}

std::vector<std::string> Bridge::operations() const {
  std::vector<std::string> names;
  for (const auto& e : table_) names.push_back(e.name);
  return names;
}

// transport is pasted in unescaped as JavaScript source, so it must be a complete expression.
std::string Bridge::bindingScript(std::string_view transport) const {
  const Json names = operations();
  std::string js;
  js += "(() => {\n  const send = ";
  js += transport;
  js += ";\n  const ops = ";
  js += names.dump();
  // The arguments are sent as a positional array, and the reply is split by the keys envelope()
  // writes. The property is neither writable nor configurable, so running the script twice in one
  // window throws.
  js += R"(;
  const App = {};
  for (const op of ops) {
    App[op] = (...args) =>
      Promise.resolve(send(op, JSON.stringify(args))).then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw new Error(reply.error);
        return reply.result === undefined ? null : reply.result;
      });
  }
  Object.defineProperty(window, 'tallybarn', {
    value: Object.freeze({ App: Object.freeze(App) }),
    writable: false,
    configurable: false,
  });
})();
)";
  return js;
}

}  // namespace tallybarn
