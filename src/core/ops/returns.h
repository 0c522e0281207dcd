// Sale returns (goods back into stock) and purchase returns (goods back to the supplier): the
// kind record that names each kind's tables, number prefix and label, so one set of routines
// serves both, as the order kinds do.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "ops/orders.h"

namespace tallybarn {

struct App::ReturnKind {
  const OrderKind& order;    // the kind of order returned from
  const char* returnTable;   // "sale_return" / "purchase_return"
  const char* itemTable;     // "sale_return_item" / "purchase_return_item"
  const char* numberPrefix;  // "XT" / "CT"
  const char* label;         // "销售退货" / "采购退货"
  const char* moveKind;      // kMoveSaleReturn / kMovePurchaseReturn

  static const ReturnKind saleReturn;
  static const ReturnKind purchaseReturn;

  // A sale return puts its goods back into stock; a purchase return takes them out.
  bool intoStock() const { return order.isSale(); }

  // The head of an order of this kind and its lines, each with what all returns have taken
  // back of it so far, read through conn. nullopt when there is no such order.
  struct OrderLines {
    std::string orderNo;
    int64_t partnerId = 0;
    std::string partnerName;
    std::vector<ReturnLine> lines;
  };
  std::optional<OrderLines> readLines(Conn& conn, int64_t orderId) const;

  // "SELECT <the eleven columns scanReturn reads> FROM <return table> r LEFT JOIN ...".
  std::string selectReturns() const;
};

// The columns of selectReturns, from column 0 on.
ReturnOrder scanReturn(SqlRow& row);

}  // namespace tallybarn
