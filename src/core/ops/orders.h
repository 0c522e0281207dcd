// Purchase and sale orders: the kind record that names each kind's tables, columns, number
// prefix and label, so one set of routines serves both kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app.h"

namespace tallybarn {

// What differs between purchase orders (stock in) and sale orders (stock out). Every name is a
// fixed literal; these are the only texts ever placed into order statements as names.
struct App::OrderKind {
  const char* orderTable;        // "purchase_order" / "sale_order"
  const char* itemTable;         // "purchase_order_item" / "sale_order_item"
  const char* partnerColumn;     // "supplier_id" / "customer_id"
  const char* partnerTableName;  // "supplier" / "customer"
  const char* priceColumn;       // "cost_price" / "sale_price"
  const char* numberPrefix;      // "RK" / "CK"
  const char* label;             // "入库" / "出库"

  static const OrderKind purchaseKind;
  static const OrderKind saleKind;

  // The kinds are told apart by their prefix: "CK" takes stock out, "RK" puts it in.
  bool isSale() const { return std::string_view(numberPrefix) == "CK"; }
  bool isPurchase() const { return std::string_view(numberPrefix) == "RK"; }

  // The order row with its partner name, its lines (goods joined as they are now, in line
  // order) and itemCount, read through conn. nullopt when there is no such order or the order
  // row cannot be read; a failure while reading the lines throws DbError.
  std::optional<Order> read(Conn& conn, int64_t id) const;

  // "SELECT <the eight order columns with the partner name> FROM <order table> o LEFT JOIN
  // <partner table> p": the head that read() and the listing share; scanOrder reads it.
  std::string selectOrders(std::string_view extraColumns = "") const;
  // ", <paid_money>, <pay_method>, <what others paid of it>": columns 8 to 10 of selectOrders.
  std::string moneyColumns() const;
};

// The eight order columns of selectOrders, from column 0 on.
Order scanOrder(SqlRow& row);

// The next number of a kind of document: `base` (its prefix and today's YYYYMMDD) followed by
// one more than the greatest sequence of that day in `column` of `table`, at least three digits
// (001 when the day has none). REQUIRES: called inside the creating transaction.
std::string nextNumber(Conn& tx, const char* table, const char* column, const std::string& base);

// Draws the next number under `base` for the row `id` of `table`, inserted under a provisional
// one, and sets it: the lock `key` keeps two counters from drawing the same number up to the
// commit, and the update goes with the transaction's next statement. Answers the number.
// REQUIRES: called inside the creating transaction.
std::string assignNumber(Conn& tx, const std::string& key, const char* table, const char* column,
                         const std::string& base, int64_t id);

// A unique stand-in number ("~" and random hex) that a document is inserted under until its
// real number is drawn, last, just before the commit.
std::string provisionalNumber();

// Prefix + today's date as YYYYMMDD, the head of every document number of the day.
std::string numberBase(const char* prefix, const std::string& today);

}  // namespace tallybarn
