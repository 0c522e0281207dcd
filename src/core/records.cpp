// JSON forms of the records: ordered output, strict input.
#include "records.h"

#include <limits>

namespace tallybarn {
namespace {

// Reads the value under `key` when present; names the key when its type is wrong.
template <typename T>
void field(const Json& obj, const char* key, T& out) {
  // A missing key leaves out untouched, so the record's own default stands. A null value does
  // reach the reader, which for the plain types sets empty text, 0 or false; the two cases differ
  // wherever a default is something else.
  const auto it = obj.find(key);
  if (it == obj.end()) return;
  try {
    readJson(*it, out);
  } catch (const JsonTypeError& e) {
    throw JsonTypeError(std::string("字段 ") + key + " " + e.what());
  }
}

// The common start of the record readers, which reset their output first. False means null, and
// the caller returns with the defaults; anything else that is not an object throws. Keys a reader
// does not ask for are ignored, and no key is required.
bool beginObject(const Json& j) {
  if (j.is_null()) return false;
  if (!j.is_object()) throw JsonTypeError("应为对象");
  return true;
}

// The element readers here overload the public ones, which they would otherwise hide.
using tallybarn::readJson;
// These must be declared before readList. They sit in the unnamed namespace, where
// argument-dependent lookup does not search, so the template finds them only if they are visible
// at its definition.
void readJson(const Json& j, ReturnInputItem& out);
void readJson(const Json& j, CountInputItem& out);
void readJson(const Json& j, MoneyApplyTo& out);

// Reads an array one element at a time, naming the element that fails; null reads as empty.
template <typename T>
void readList(const Json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return;
  if (!j.is_array()) throw JsonTypeError("应为数组");
  // Sized up front so that each element is read in place. If one fails, out keeps the elements
  // read so far and the rest at their initial value.
  out.resize(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    try {
      readJson(j[i], out[i]);
    } catch (const JsonTypeError& e) {
      // Counts from 1 for the reader of the message, and the callers put their own key in front.
      // If the second entry of "items" is the number 5, beginObject throws "应为对象", this makes it
      // "第 2 项应为对象", and listField turns that into "字段 items 第 2 项应为对象".
      throw JsonTypeError("第 " + std::to_string(i + 1) + " 项" + e.what());
    }
  }
}

// Reads the array under `key` into out (empty when the key is missing); names the key when it
// or an element has the wrong type.
template <typename T>
void listField(const Json& obj, const char* key, std::vector<T>& out) {
  // A missing key, null and [] all end as an empty vector, so callers cannot tell them apart. It
  // goes to readList directly, which lets it take element types that have no public vector reader.
  out.clear();
  const auto it = obj.find(key);
  if (it == obj.end()) return;
  try {
    readList(*it, out);
  } catch (const JsonTypeError& e) {
    throw JsonTypeError(std::string("字段 ") + key + " " + e.what());
  }
}

// Filled through listField for ReturnInput's items. The assignment of {} wipes whatever the
// element held, so a null element reads as an item with default values instead of failing.
void readJson(const Json& j, ReturnInputItem& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "lineId", out.lineId);
  field(j, "num", out.num);
  field(j, "price", out.price);
}

void readJson(const Json& j, MoneyApplyTo& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "docKind", out.docKind);
  field(j, "docId", out.docId);
}

void readJson(const Json& j, CountInputItem& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "goodsId", out.goodsId);
  field(j, "bookNum", out.bookNum);
  field(j, "countedNum", out.countedNum);
}

}  // namespace

// Nothing is converted: the number 5 is refused, not turned into "5". Null is accepted as empty
// text.
void readJson(const Json& j, std::string& out) {
  if (j.is_null()) return out.clear();
  if (!j.is_string()) throw JsonTypeError("应为文本");
  out = j.get<std::string>();
}

void readJson(const Json& j, int64_t& out) {
  if (j.is_null()) {
    out = 0;
    return;
  }
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    // The JSON library stores a non-negative integer as unsigned, so the range is checked before
    // the cast: 9223372036854775807 passes, while 9223372036854775808 would turn negative and is
    // refused.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      throw JsonTypeError("超出整数范围");
    }
    out = static_cast<int64_t>(u);
    return;
  }
  // Reached by negative integers and by everything that is not an integer. A number written as 3.0
  // or 1e3 is stored as floating point and refused, even though its value is whole.
  if (!j.is_number_integer()) throw JsonTypeError("应为整数");
  out = j.get<int64_t>();
}

void readJson(const Json& j, double& out) {
  if (j.is_null()) {
    out = 0;
    return;
  }
  // Integers pass as well, so 5 reads as 5.0. A number in quotes is refused.
  if (!j.is_number()) throw JsonTypeError("应为数字");
  out = j.get<double>();
}

void readJson(const Json& j, bool& out) {
  if (j.is_null()) {
    out = false;
    return;
  }
  // Only true and false pass; 0 and 1 are refused rather than converted.
  if (!j.is_boolean()) throw JsonTypeError("应为布尔值");
  out = j.get<bool>();
}

// The to_json functions are found by the JSON library through the record's namespace, so they must
// stay in tallybarn. That is also what makes Json(x) work for a record nested inside another.
void to_json(Json& j, const SessionUser& v) {
  j = Json{{"id", v.id}, {"username", v.username}, {"role", v.role}};
}

void to_json(Json& j, const BootState& v) {
  j = Json::object();
  j["hasUser"] = v.hasUser;
  // The key is present even without a user, with null as its value, so the receiver tests for null
  // and not for a missing key.
  j["user"] = v.user ? Json(*v.user) : Json(nullptr);
  // Created before the loop so that an empty settings map still gives {} instead of leaving the
  // key out.
  j["settings"] = Json::object();
  for (const auto& [k, val] : v.settings) j["settings"][k] = val;
  j["appName"] = v.appName;
  j["version"] = v.version;
  j["database"] = Json{{"engine", v.databaseEngine}, {"label", v.databaseLabel}};
}

// Lists the connection's fields one by one and has no password among them; a password only comes
// in, through the ServerConfig reader.
void to_json(Json& j, const DatabaseInfo& v) {
  j = Json{{"engine", v.engine}, {"label", v.label},     {"path", v.path},
           {"host", v.host},     {"port", v.port},       {"database", v.database},
           {"user", v.user},     {"sslMode", v.sslMode}, {"fromEnvironment", v.fromEnvironment}};
}

void to_json(Json& j, const ServerCheck& v) {
  j = Json{
      {"serverVersion", v.serverVersion}, {"hasTallyBarn", v.hasTallyBarn}, {"hasData", v.hasData}};
}

void to_json(Json& j, const ConnectedCounter& v) {
  j = Json{{"host", v.host}, {"user", v.user}, {"since", v.since}};
}

void to_json(Json& j, const LogRow& v) {
  j = Json{{"id", v.id},
           {"operator", v.operatorName},
           {"opType", v.opType},
           {"target", v.target},
           {"detail", v.detail},
           {"result", v.result},
           {"createTime", v.createTime}};
}

void to_json(Json& j, const User& v) {
  j = Json{{"id", v.id},
           {"username", v.username},
           {"role", v.role},
           {"status", v.status},
           {"createTime", v.createTime}};
}

void to_json(Json& j, const Goods& v) {
  j = Json{{"id", v.id},
           {"goodsCode", v.goodsCode},
           {"name", v.name},
           {"spec", v.spec},
           {"unit", v.unit},
           {"costPrice", v.costPrice},
           {"salePrice", v.salePrice},
           {"stockNum", v.stockNum},
           {"warnStock", v.warnStock},
           {"categoryId", v.categoryId},
           {"categoryName", v.categoryName},
           {"status", v.status},
           {"remark", v.remark}};
}

void to_json(Json& j, const InventoryRow& v) {
  // Must come first: the Goods writer assigns the whole of j and would wipe the two totals. The
  // result is one flat object, the goods' keys with costTotal and saleTotal beside them.
  to_json(j, v.goods);
  j["costTotal"] = v.costTotal;
  j["saleTotal"] = v.saleTotal;
}

void to_json(Json& j, const Category& v) {
  j = Json{{"id", v.id}, {"name", v.name}, {"sort", v.sort}};
}

void to_json(Json& j, const Partner& v) {
  j = Json{{"id", v.id},
           {"name", v.name},
           {"contact", v.contact},
           {"phone", v.phone},
           {"address", v.address},
           {"remark", v.remark},
           {"creditLimit", v.creditLimit},
           {"balance", v.balance}};
}

void to_json(Json& j, const Settlement& v) {
  j = Json{{"docKind", v.docKind},
           {"docId", v.docId},
           {"docNo", v.docNo},
           {"docTime", v.docTime},
           {"amount", v.amount}};
}

void to_json(Json& j, const OrderItem& v) {
  j = Json{{"goodsId", v.goodsId}, {"goodsCode", v.goodsCode}, {"goodsName", v.goodsName},
           {"spec", v.spec},       {"unit", v.unit},           {"num", v.num},
           {"price", v.price},     {"subtotal", v.subtotal}};
}

void to_json(Json& j, const Order& v) {
  j = Json{{"id", v.id},
           {"orderNo", v.orderNo},
           {"partnerId", v.partnerId},
           {"partnerName", v.partnerName},
           {"totalMoney", v.totalMoney},
           {"remark", v.remark},
           {"createUser", v.createUser},
           {"createTime", v.createTime},
           {"itemCount", v.itemCount}};
  // Null when the optional holds nothing, [] when it holds an empty list, so the receiver can tell
  // the two apart. The settlements below follow the same rule.
  j["items"] = v.items ? Json(*v.items) : Json(nullptr);
  j["paidMoney"] = v.paidMoney;
  j["payMethod"] = v.payMethod;
  j["settledMoney"] = v.settledMoney;
  j["owedMoney"] = v.owedMoney;
  j["settlements"] = v.settlements ? Json(*v.settlements) : Json(nullptr);
}

void to_json(Json& j, const ImportResult& v) {
  j = Json{{"total", v.total}, {"success", v.success}, {"failed", v.failed}};
  j["errors"] = v.errors;  // an empty vector encodes as [], never null
}

void to_json(Json& j, const ImportProgressState& v) {
  j = Json{{"running", v.running}, {"done", v.done}, {"total", v.total}};
}

void readJson(const Json& j, Settings& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "warehouseName", out.warehouseName);
  field(j, "printTitle", out.printTitle);
  field(j, "developer", out.developer);
  field(j, "phone", out.phone);
}

void readJson(const Json& j, PrintJob& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "kind", out.kind);
  field(j, "widthMm", out.widthMm);
  field(j, "heightMm", out.heightMm);
  field(j, "toFile", out.toFile);
  field(j, "fileName", out.fileName);
}

// Unlike the record readers, this one keeps whatever keys the object has. The entry is created
// before its value is read, so a value of the wrong type throws with the map partly filled, and a
// null value still leaves its key in the map.
void readJson(const Json& j, StringMap& out) {
  out.clear();
  if (!beginObject(j)) return;
  for (const auto& [key, value] : j.items()) {
    try {
      readJson(value, out[key]);
    } catch (const JsonTypeError& e) {
      throw JsonTypeError("字段 " + key + " " + e.what());
    }
  }
}

void to_json(Json& j, const PrintPlan& v) { j = Json{{"how", v.how}, {"path", v.path}}; }

// A key left out, such as port, keeps the default ServerConfig declares, while an explicit null
// goes through the value's reader and replaces that default.
void readJson(const Json& j, ServerConfig& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "host", out.host);
  field(j, "port", out.port);
  field(j, "database", out.database);
  field(j, "user", out.user);
  field(j, "password", out.password);
  field(j, "sslMode", out.sslMode);
}

void readJson(const Json& j, LogQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "opType", out.opType);
  field(j, "keyword", out.keyword);
}

// Reads the same thirteen keys the Goods writer produces, so an object sent out can come back
// unchanged. A new member has to be added in both places to survive the round trip.
void readJson(const Json& j, Goods& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "id", out.id);
  field(j, "goodsCode", out.goodsCode);
  field(j, "name", out.name);
  field(j, "spec", out.spec);
  field(j, "unit", out.unit);
  field(j, "costPrice", out.costPrice);
  field(j, "salePrice", out.salePrice);
  field(j, "stockNum", out.stockNum);
  field(j, "warnStock", out.warnStock);
  field(j, "categoryId", out.categoryId);
  field(j, "categoryName", out.categoryName);
  field(j, "status", out.status);
  field(j, "remark", out.remark);
}

void readJson(const Json& j, GoodsQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "categoryId", out.categoryId);
  field(j, "onlyWarn", out.onlyWarn);
}

// The writer also sends balance, but it is not read back: a balance in the input is ignored and
// the member keeps its default.
void readJson(const Json& j, Partner& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "id", out.id);
  field(j, "name", out.name);
  field(j, "contact", out.contact);
  field(j, "phone", out.phone);
  field(j, "address", out.address);
  field(j, "remark", out.remark);
  field(j, "creditLimit", out.creditLimit);
}

// The subtotal is taken as sent; it is not worked out from num and price here.
void readJson(const Json& j, OrderItem& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "goodsId", out.goodsId);
  field(j, "goodsCode", out.goodsCode);
  field(j, "goodsName", out.goodsName);
  field(j, "spec", out.spec);
  field(j, "unit", out.unit);
  field(j, "num", out.num);
  field(j, "price", out.price);
  field(j, "subtotal", out.subtotal);
}

// The simple members go through field and the items through listField, so a wrong item is reported
// with both its position and its key.
void readJson(const Json& j, OrderInput& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "partnerId", out.partnerId);
  field(j, "remark", out.remark);
  field(j, "paidMoney", out.paidMoney);
  field(j, "payMethod", out.payMethod);
  field(j, "creditConfirmed", out.creditConfirmed);
  listField(j, "items", out.items);
}

void readJson(const Json& j, OrderQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "partnerId", out.partnerId);
  field(j, "startDate", out.startDate);
  field(j, "endDate", out.endDate);
  field(j, "owing", out.owing);
}

// Makes a list of ids readable through field like a single value. With text as the third entry of
// goodsIds, the message becomes "字段 goodsIds 第 3 项应为整数".
void readJson(const Json& j, std::vector<int64_t>& out) { readList(j, out); }

// Values are looked up by key, so the order of these reads does not depend on the input's order.
// It only decides which error is reported when several are wrong: a bad item is named before a bad
// refundMoney.
void readJson(const Json& j, ReturnInput& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "orderId", out.orderId);
  field(j, "remark", out.remark);
  listField(j, "items", out.items);
  field(j, "refundMoney", out.refundMoney);
  field(j, "refundMethod", out.refundMethod);
}

void readJson(const Json& j, ReturnQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "partnerId", out.partnerId);
  field(j, "startDate", out.startDate);
  field(j, "endDate", out.endDate);
  field(j, "orderId", out.orderId);
}

void readJson(const Json& j, CountScope& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "mode", out.mode);
  field(j, "categoryId", out.categoryId);
  field(j, "goodsIds", out.goodsIds);
}

void readJson(const Json& j, CountInput& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "remark", out.remark);
  // Reads a nested object with the CountScope reader. Its errors get one more prefix, for example
  // "字段 scope 字段 goodsIds 应为数组". A missing scope keeps its default.
  field(j, "scope", out.scope);
  listField(j, "items", out.items);
}

void readJson(const Json& j, CountQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "startDate", out.startDate);
  field(j, "endDate", out.endDate);
}

// Keeps "not given" apart from zero: null leaves the optional empty and 0 gives an optional that
// holds 0, whereas the plain double reader turns null into 0. The value goes through a local
// first, so a wrong type throws without changing out.
void readJson(const Json& j, std::optional<double>& out) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  double v = 0;
  readJson(j, v);
  out = v;
}

void readJson(const Json& j, PartnerQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "owing", out.owing);
  field(j, "sort", out.sort);
}

void readJson(const Json& j, MoneyInput& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "partnerId", out.partnerId);
  field(j, "amount", out.amount);
  field(j, "method", out.method);
  field(j, "date", out.date);
  field(j, "remark", out.remark);
  // Each entry names a document by docKind and docId, the same two keys that the Settlement and
  // OpenDoc writers use.
  listField(j, "applyTo", out.applyTo);
}

void readJson(const Json& j, MoneyQuery& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "keyword", out.keyword);
  field(j, "partnerId", out.partnerId);
  field(j, "method", out.method);
  field(j, "startDate", out.startDate);
  field(j, "endDate", out.endDate);
}

void readJson(const Json& j, OpeningInput& out) {
  out = {};
  if (!beginObject(j)) return;
  field(j, "partnerId", out.partnerId);
  field(j, "amount", out.amount);
  field(j, "date", out.date);
  field(j, "remark", out.remark);
}

void to_json(Json& j, const MoneyDoc& v) {
  j = Json{{"id", v.id},
           {"docNo", v.docNo},
           {"kind", v.kind},
           {"partnerId", v.partnerId},
           {"partnerName", v.partnerName},
           {"amount", v.amount},
           {"method", v.method},
           {"docDate", v.docDate},
           {"remark", v.remark},
           {"createUser", v.createUser},
           {"createTime", v.createTime},
           {"appliedMoney", v.appliedMoney},
           {"creditMoney", v.creditMoney}};
  // Null when no settlements are held, [] when the held list is empty, as in Order.
  j["settlements"] = v.settlements ? Json(*v.settlements) : Json(nullptr);
}

void to_json(Json& j, const OpeningBalance& v) {
  j = Json{{"id", v.id},
           {"docNo", v.docNo},
           {"kind", v.kind},
           {"partnerId", v.partnerId},
           {"partnerName", v.partnerName},
           {"amount", v.amount},
           {"docDate", v.docDate},
           {"remark", v.remark},
           {"createUser", v.createUser},
           {"createTime", v.createTime},
           {"owedMoney", v.owedMoney}};
}

void to_json(Json& j, const PartnerBalance& v) {
  j = Json{{"partnerId", v.partnerId},
           {"name", v.name},
           {"balance", v.balance},
           {"creditLimit", v.creditLimit},
           {"owedDocs", v.owedDocs}};
  // A nested object from the OpeningBalance writer, or null when the partner record carries none.
  j["opening"] = v.opening ? Json(*v.opening) : Json(nullptr);
}

void to_json(Json& j, const OpenDoc& v) {
  j = Json{{"docKind", v.docKind},    {"docId", v.docId},           {"docNo", v.docNo},
           {"docTime", v.docTime},    {"totalMoney", v.totalMoney}, {"paidMoney", v.paidMoney},
           {"owedMoney", v.owedMoney}};
}

void to_json(Json& j, const StatementRow& v) {
  j = Json{{"time", v.time},   {"docKind", v.docKind}, {"docId", v.docId},
           {"docNo", v.docNo}, {"label", v.label},     {"charge", v.charge},
           {"paid", v.paid},   {"balance", v.balance}, {"remark", v.remark}};
}

void to_json(Json& j, const Statement& v) {
  j = Json{{"partnerId", v.partnerId},
           {"partnerName", v.partnerName},
           {"kind", v.kind},
           {"startDate", v.startDate},
           {"endDate", v.endDate},
           {"openingBalance", v.openingBalance},
           {"closingBalance", v.closingBalance},
           {"chargeTotal", v.chargeTotal},
           {"paidTotal", v.paidTotal}};
  // The array is created before the loop because push_back would never run for an empty statement,
  // and the key would then be missing instead of [].
  j["rows"] = Json::array();
  for (const auto& r : v.rows) j["rows"].push_back(Json(r));
  j["total"] = v.total;
}

void to_json(Json& j, const AgeingRow& v) {
  j = Json{{"partnerId", v.partnerId}, {"name", v.name},       {"balance", v.balance},
           {"d0to30", v.d0to30},       {"d31to60", v.d31to60}, {"d61to90", v.d61to90},
           {"over90", v.over90}};
}

void to_json(Json& j, const Ageing& v) {
  j = Json{{"asOf", v.asOf}};
  // As in Statement, an ageing without rows still sends []. The keys total and sum stand beside
  // the rows, not inside them.
  j["rows"] = Json::array();
  for (const auto& r : v.rows) j["rows"].push_back(Json(r));
  j["total"] = v.total;
  j["sum"] = Json(v.sum);
}

// Carries the lineId key that the ReturnInputItem reader looks for, so a line shown to the user
// can be named again in the return sent back.
void to_json(Json& j, const ReturnLine& v) {
  j = Json{{"lineId", v.lineId},
           {"goodsId", v.goodsId},
           {"goodsCode", v.goodsCode},
           {"goodsName", v.goodsName},
           {"spec", v.spec},
           {"unit", v.unit},
           {"num", v.num},
           {"price", v.price},
           {"returned", v.returned},
           {"returnable", v.returnable},
           {"stockNum", v.stockNum}};
}

void to_json(Json& j, const ReturnSheet& v) {
  j = Json{{"orderId", v.orderId},
           {"orderNo", v.orderNo},
           {"partnerId", v.partnerId},
           {"partnerName", v.partnerName}};
  // Always an array, since lines is a plain list here, unlike the optional items of ReturnOrder.
  j["lines"] = Json::array();
  for (const auto& l : v.lines) j["lines"].push_back(Json(l));
}

void to_json(Json& j, const ReturnItem& v) {
  j = Json{{"lineId", v.lineId},
           {"goodsId", v.goodsId},
           {"goodsCode", v.goodsCode},
           {"goodsName", v.goodsName},
           {"spec", v.spec},
           {"unit", v.unit},
           {"num", v.num},
           {"price", v.price},
           {"subtotal", v.subtotal}};
}

void to_json(Json& j, const ReturnOrder& v) {
  j = Json{{"id", v.id},
           {"returnNo", v.returnNo},
           {"orderId", v.orderId},
           {"orderNo", v.orderNo},
           {"partnerId", v.partnerId},
           {"partnerName", v.partnerName},
           {"totalMoney", v.totalMoney},
           {"remark", v.remark},
           {"createUser", v.createUser},
           {"createTime", v.createTime},
           {"itemCount", v.itemCount},
           {"refundMoney", v.refundMoney},
           {"refundMethod", v.refundMethod},
           {"creditMoney", v.creditMoney}};
  // The branch tests whether the optional is set, not whether the list is empty: a set but empty
  // list gives [], an unset one gives null.
  if (v.items) {
    j["items"] = Json::array();
    for (const auto& it : *v.items) j["items"].push_back(Json(it));
  } else {
    j["items"] = nullptr;
  }
}

// The goodsId and bookNum keys match those the CountInputItem reader takes; countedNum is the one
// that reader adds.
void to_json(Json& j, const CountSheetRow& v) {
  j = Json{{"goodsId", v.goodsId},     {"goodsCode", v.goodsCode}, {"name", v.name},
           {"spec", v.spec},           {"unit", v.unit},           {"categoryName", v.categoryName},
           {"costPrice", v.costPrice}, {"bookNum", v.bookNum},     {"status", v.status}};
}

void to_json(Json& j, const CountBook& v) {
  j = Json{{"goodsId", v.goodsId}, {"name", v.name}, {"bookNum", v.bookNum}};
}

void to_json(Json& j, const CountItem& v) {
  j = Json{{"goodsId", v.goodsId},
           {"goodsCode", v.goodsCode},
           {"name", v.name},
           {"spec", v.spec},
           {"unit", v.unit},
           {"bookNum", v.bookNum},
           {"countedNum", v.countedNum},
           {"diffNum", v.diffNum},
           {"costPrice", v.costPrice},
           {"diffMoney", v.diffMoney}};
}

void to_json(Json& j, const StockCount& v) {
  j = Json{{"id", v.id},
           {"countNo", v.countNo},
           {"scope", v.scope},
           {"itemCount", v.itemCount},
           {"gainNum", v.gainNum},
           {"lossNum", v.lossNum},
           {"gainMoney", v.gainMoney},
           {"lossMoney", v.lossMoney},
           {"remark", v.remark},
           {"createUser", v.createUser},
           {"createTime", v.createTime}};
  // Same rule as in ReturnOrder: null for an unset list, [] for an empty one.
  if (v.items) {
    j["items"] = Json::array();
    for (const auto& it : *v.items) j["items"].push_back(Json(it));
  } else {
    j["items"] = nullptr;
  }
}

void to_json(Json& j, const Movement& v) {
  j = Json{{"id", v.id},
           {"time", v.time},
           {"kind", v.kind},
           {"docKind", v.docKind},
           {"docId", v.docId},
           {"docNo", v.docNo},
           {"partnerName", v.partnerName},
           {"inNum", v.inNum},
           {"outNum", v.outNum},
           {"balance", v.balance}};
}

void to_json(Json& j, const MovementPage& v) {
  j = Json{{"goodsId", v.goodsId}, {"goodsCode", v.goodsCode}, {"name", v.name},
           {"unit", v.unit},       {"stockNum", v.stockNum},   {"openingStock", v.openingStock}};
  // Created before the loop so that a page without movements sends [] and not a missing key. The
  // goods' own figures, stockNum and openingStock among them, are sent once beside the rows.
  j["rows"] = Json::array();
  for (const auto& m : v.rows) j["rows"].push_back(Json(m));
  j["total"] = v.total;
}

}  // namespace tallybarn
