// The records exchanged with the pages, with their JSON forms. Output keys keep the order the
// pages read them in; input is strict: a missing key or null leaves the zero value, a value of
// the wrong type is refused with JsonTypeError rather than coerced.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tallybarn {

using Json = nlohmann::ordered_json;

// A JSON value that does not have the declared type; what() names the field and the type.
class JsonTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict readers of one JSON value into a declared type (null gives the zero value).
void readJson(const Json& j, std::string& out);
void readJson(const Json& j, int64_t& out);
void readJson(const Json& j, double& out);
void readJson(const Json& j, bool& out);

using StringMap = std::map<std::string, std::string>;

struct SessionUser {
  int64_t id = 0;
  std::string username;
  std::string role;
};

struct Settings {
  std::string warehouseName, printTitle, developer, phone;
};

// A print on a roll or a label printer, told to the shell just before the page prints it.
struct PrintJob {
  std::string kind;  // "receipt" or "label"
  double widthMm = 0, heightMm = 0;
  bool toFile = false;   // saved as a PDF through a save dialog instead of printed
  std::string fileName;  // the save dialog's suggested name
};

// How the shell prints the job PreparePrint was given: "dialog" (the print dialog opens with the
// job's page), "direct" (straight to the printer), "file" (into `path`) or "cancelled".
struct PrintPlan {
  std::string how, path;
};

struct BootState {
  bool hasUser = false;
  std::shared_ptr<const SessionUser> user;
  StringMap settings;
  std::string appName, version;
  // Which database this counter works on: "sqlite" (label "") or "postgres" (label "host:port/db").
  std::string databaseEngine = "sqlite", databaseLabel;
};

// A shop server as the forms enter it. sslMode is libpq's: disable, allow, prefer, require,
// verify-ca or verify-full. The password is only ever read from the pages, never answered.
struct ServerConfig {
  std::string host;
  int64_t port = 5432;
  std::string database, user, password, sslMode = "prefer";
};

// GetDatabaseInfo's answer: the database in use. For the local file, `path`; for a server, its
// connection without the password, and whether TALLYBARN_DATABASE chose it.
struct DatabaseInfo {
  std::string engine = "sqlite", label, path, host;
  int64_t port = 0;
  std::string database, user, sslMode;
  bool fromEnvironment = false;
};

// What a test connection found: the server's version, whether the database holds TallyBarn's
// tables, and whether any of them holds a row.
struct ServerCheck {
  std::string serverVersion;
  bool hasTallyBarn = false, hasData = false;
};

// Another counter connected to the same server database: its computer, who is logged in
// there ("" when nobody), and since when its connection is open.
struct ConnectedCounter {
  std::string host, user, since;
};

struct LogRow {
  int64_t id = 0;
  std::string operatorName, opType, target, detail, result, createTime;
};

struct LogQuery {
  std::string opType, keyword;
};

struct User {
  int64_t id = 0;
  std::string username, role;
  int64_t status = 0;
  std::string createTime;
};

struct Goods {
  int64_t id = 0;
  std::string goodsCode, name, spec, unit;
  double costPrice = 0, salePrice = 0, stockNum = 0, warnStock = 0;
  int64_t categoryId = 0;
  std::string categoryName;
  int64_t status = 0;
  std::string remark;
};

struct GoodsQuery {
  std::string keyword;
  int64_t categoryId = 0;
  bool onlyWarn = false;
};

struct InventoryRow {
  Goods goods;
  double costTotal = 0, saleTotal = 0;
};

struct Category {
  int64_t id = 0;
  std::string name;
  int64_t sort = 0;
};

struct Partner {
  int64_t id = 0;
  std::string name, contact, phone, address, remark;
  double creditLimit = 0;  // 信用额度 of a customer, 0 for none; suppliers have none
  double balance = 0;      // from the documents; answered only, never read from the pages
};

// The partner screens' filter: keyword, 有欠款 (balance above zero), and the order by balance.
struct PartnerQuery {
  std::string keyword;
  bool owing = false;
  std::string sort;  // "", "balanceDesc" or "balanceAsc"
};

// A document that paid another one, with the amount applied between them. On an order, the
// documents that paid it; on a receipt or payment, the documents it paid.
struct Settlement {
  std::string docKind;
  int64_t docId = 0;
  std::string docNo, docTime;
  double amount = 0;
};

struct OrderItem {
  int64_t goodsId = 0;
  std::string goodsCode, goodsName, spec, unit;
  double num = 0, price = 0, subtotal = 0;
};

struct OrderInput {
  int64_t partnerId = 0;
  std::string remark;
  std::vector<OrderItem> items;
  // Given a default each, so that the inputs written as {partner, remark, items} stay whole.
  std::optional<double> paidMoney = std::nullopt;  // 本单收款 / 本单付款; none: the whole total
  std::string payMethod = "";                      // "" is 现金
  bool creditConfirmed = false;                    // the user confirmed the credit-limit warning
};

struct Order {
  int64_t id = 0;
  std::string orderNo;
  int64_t partnerId = 0;
  std::string partnerName;
  double totalMoney = 0;
  std::string remark, createUser, createTime;
  int64_t itemCount = 0;
  std::optional<std::vector<OrderItem>> items;  // only the details fill it; null elsewhere
  double paidMoney = 0;                         // paid on the order itself
  std::string payMethod;
  double settledMoney = 0;  // paid since by receipts, payments, returns and credit
  double owedMoney = 0;     // 未收 / 未付
  std::optional<std::vector<Settlement>> settlements;  // details only
};

struct OrderQuery {
  std::string keyword;
  int64_t partnerId = 0;
  std::string startDate, endDate;
  bool owing = false;  // only orders with something still owed
};

// One page of a listing: the page's rows, in the listing's order, and the number of rows that
// match the filter in all.
template <typename T>
struct Page {
  std::vector<T> rows;
  int64_t total = 0;
};

struct ImportResult {
  int64_t total = 0, success = 0, failed = 0;
  std::vector<std::string> errors;
};

// How far the goods import has got: data rows handled of the rows read from the file.
struct ImportProgressState {
  bool running = false;
  int64_t done = 0, total = 0;
};

// ---- Returns, stock counts and goods movements

// A line of a sale or purchase as the return form shows it: sold (or bought), returned so far
// by every return of the order, and what is left to return.
struct ReturnLine {
  int64_t lineId = 0, goodsId = 0;
  std::string goodsCode, goodsName, spec, unit;
  double num = 0, price = 0, returned = 0, returnable = 0, stockNum = 0;
};

struct ReturnSheet {
  int64_t orderId = 0;
  std::string orderNo;
  int64_t partnerId = 0;
  std::string partnerName;
  std::vector<ReturnLine> lines;
};

struct ReturnInputItem {
  int64_t lineId = 0;
  double num = 0, price = 0;
};

struct ReturnInput {
  int64_t orderId = 0;
  std::string remark;
  std::vector<ReturnInputItem> items;
  std::optional<double> refundMoney = std::nullopt;  // 本单退款; none: the whole return total
  std::string refundMethod = "";                     // "" is 现金
};

struct ReturnItem {
  int64_t lineId = 0, goodsId = 0;
  std::string goodsCode, goodsName, spec, unit;
  double num = 0, price = 0, subtotal = 0;
};

struct ReturnOrder {
  int64_t id = 0;
  std::string returnNo;
  int64_t orderId = 0;
  std::string orderNo;
  int64_t partnerId = 0;
  std::string partnerName;
  double totalMoney = 0;
  std::string remark, createUser, createTime;
  int64_t itemCount = 0;
  std::optional<std::vector<ReturnItem>> items;  // only the details fill it; null elsewhere
  double refundMoney = 0;
  std::string refundMethod;
  double creditMoney = 0;  // totalMoney - refundMoney: what the return took off the balance
};

struct ReturnQuery {
  std::string keyword;
  int64_t partnerId = 0;
  std::string startDate, endDate;
  int64_t orderId = 0;
};

// What a count sheet covers: "all" goods, one "category", or the picked "goods".
struct CountScope {
  std::string mode;
  int64_t categoryId = 0;
  std::vector<int64_t> goodsIds;
};

struct CountSheetRow {
  int64_t goodsId = 0;
  std::string goodsCode, name, spec, unit, categoryName;
  double costPrice = 0, bookNum = 0;
  int64_t status = 0;
};

struct CountBook {
  int64_t goodsId = 0;
  std::string name;
  double bookNum = 0;
};

struct CountInputItem {
  int64_t goodsId = 0;
  double bookNum = 0, countedNum = 0;
};

struct CountInput {
  std::string remark, scope;
  std::vector<CountInputItem> items;
};

struct CountItem {
  int64_t goodsId = 0;
  std::string goodsCode, name, spec, unit;
  double bookNum = 0, countedNum = 0, diffNum = 0, costPrice = 0, diffMoney = 0;
};

struct StockCount {
  int64_t id = 0;
  std::string countNo, scope;
  int64_t itemCount = 0;
  double gainNum = 0, lossNum = 0, gainMoney = 0, lossMoney = 0;
  std::string remark, createUser, createTime;
  std::optional<std::vector<CountItem>> items;  // only the details fill it; null elsewhere
};

struct CountQuery {
  std::string keyword, startDate, endDate;
};

// One change of a goods' stock by a document, with the stock it left.
struct Movement {
  int64_t id = 0;
  std::string time, kind, docKind;
  int64_t docId = 0;
  std::string docNo, partnerName;
  double inNum = 0, outNum = 0, balance = 0;
};

struct MovementPage {
  int64_t goodsId = 0;
  std::string goodsCode, name, unit;
  double stockNum = 0, openingStock = 0;
  std::vector<Movement> rows;
  int64_t total = 0;
};

// ---- Money owed: receipts and payments, opening balances, statements, ageing

struct MoneyApplyTo {
  std::string docKind;  // "sale" / "purchase" / "opening"
  int64_t docId = 0;
};

// A receipt (收款单) from a customer or a payment (付款单) to a supplier, as entered.
struct MoneyInput {
  int64_t partnerId = 0;
  double amount = 0;
  std::string method, date, remark;
  std::vector<MoneyApplyTo> applyTo;  // empty: the oldest open documents
};

struct MoneyDoc {
  int64_t id = 0;
  std::string docNo, kind;  // kind "receipt" / "payment"
  int64_t partnerId = 0;
  std::string partnerName;
  double amount = 0;
  std::string method, docDate, remark, createUser, createTime;
  double appliedMoney = 0, creditMoney = 0;
  std::optional<std::vector<Settlement>> settlements;  // details only
};

struct MoneyQuery {
  std::string keyword;
  int64_t partnerId = 0;
  std::string method, startDate, endDate;
};

struct OpeningInput {
  int64_t partnerId = 0;
  double amount = 0;
  std::string date, remark;
};

// 期初欠款: what a partner owed when the shop began keeping its books here.
struct OpeningBalance {
  int64_t id = 0;
  std::string docNo, kind;
  int64_t partnerId = 0;
  std::string partnerName;
  double amount = 0;
  std::string docDate, remark, createUser, createTime;
  double owedMoney = 0;
};

struct PartnerBalance {
  int64_t partnerId = 0;
  std::string name;
  double balance = 0, creditLimit = 0;
  int64_t owedDocs = 0;
  std::optional<OpeningBalance> opening;
};

// A document a receipt or payment may be applied to, with what it still owes.
struct OpenDoc {
  std::string docKind;
  int64_t docId = 0;
  std::string docNo, docTime;
  double totalMoney = 0, paidMoney = 0, owedMoney = 0;
};

struct StatementRow {
  std::string time, docKind;
  int64_t docId = 0;
  std::string docNo, label;
  double charge = 0, paid = 0, balance = 0;
  std::string remark;
};

struct Statement {
  int64_t partnerId = 0;
  std::string partnerName, kind, startDate, endDate;
  double openingBalance = 0, closingBalance = 0, chargeTotal = 0, paidTotal = 0;
  std::vector<StatementRow> rows;
  int64_t total = 0;
};

struct AgeingRow {
  int64_t partnerId = 0;
  std::string name;
  double balance = 0, d0to30 = 0, d31to60 = 0, d61to90 = 0, over90 = 0;
};

struct Ageing {
  std::string asOf;
  std::vector<AgeingRow> rows;
  int64_t total = 0;
  AgeingRow sum;
};

void to_json(Json& j, const SessionUser& v);
void to_json(Json& j, const BootState& v);
void to_json(Json& j, const DatabaseInfo& v);
void to_json(Json& j, const ServerCheck& v);
void to_json(Json& j, const ConnectedCounter& v);
void to_json(Json& j, const LogRow& v);
void to_json(Json& j, const User& v);
void to_json(Json& j, const Goods& v);
void to_json(Json& j, const InventoryRow& v);
void to_json(Json& j, const Category& v);
void to_json(Json& j, const Partner& v);
void to_json(Json& j, const ImportProgressState& v);
void to_json(Json& j, const OrderItem& v);
void to_json(Json& j, const Order& v);
void to_json(Json& j, const ImportResult& v);
void to_json(Json& j, const ReturnLine& v);
void to_json(Json& j, const ReturnSheet& v);
void to_json(Json& j, const ReturnItem& v);
void to_json(Json& j, const ReturnOrder& v);
void to_json(Json& j, const CountSheetRow& v);
void to_json(Json& j, const CountBook& v);
void to_json(Json& j, const CountItem& v);
void to_json(Json& j, const StockCount& v);
void to_json(Json& j, const PrintPlan& v);
void to_json(Json& j, const Movement& v);
void to_json(Json& j, const MovementPage& v);
void to_json(Json& j, const Settlement& v);
void to_json(Json& j, const MoneyDoc& v);
void to_json(Json& j, const OpeningBalance& v);
void to_json(Json& j, const PartnerBalance& v);
void to_json(Json& j, const OpenDoc& v);
void to_json(Json& j, const StatementRow& v);
void to_json(Json& j, const Statement& v);
void to_json(Json& j, const AgeingRow& v);
void to_json(Json& j, const Ageing& v);

template <typename T>
void to_json(Json& j, const Page<T>& v) {
  j = Json::object();
  j["rows"] = Json::array();
  for (const T& row : v.rows) j["rows"].push_back(Json(row));
  j["total"] = v.total;
}

void readJson(const Json& j, Settings& out);
void readJson(const Json& j, PrintJob& out);
// An object of texts.
void readJson(const Json& j, StringMap& out);
void readJson(const Json& j, ServerConfig& out);
void readJson(const Json& j, LogQuery& out);
void readJson(const Json& j, Goods& out);
void readJson(const Json& j, GoodsQuery& out);
void readJson(const Json& j, Partner& out);
void readJson(const Json& j, OrderItem& out);
void readJson(const Json& j, OrderInput& out);
void readJson(const Json& j, OrderQuery& out);
// A list of ids: an array of integers; null gives the empty list.
void readJson(const Json& j, std::vector<int64_t>& out);
void readJson(const Json& j, ReturnInput& out);
void readJson(const Json& j, ReturnQuery& out);
void readJson(const Json& j, CountScope& out);
void readJson(const Json& j, CountInput& out);
void readJson(const Json& j, CountQuery& out);
// A number or null (none).
void readJson(const Json& j, std::optional<double>& out);
void readJson(const Json& j, PartnerQuery& out);
void readJson(const Json& j, MoneyInput& out);
void readJson(const Json& j, MoneyQuery& out);
void readJson(const Json& j, OpeningInput& out);

}  // namespace tallybarn
