// The stock ledger: one movement per stock change of a document line, written in the document's
// own transaction and removed with it, each with its goods' sequence number and the stock it
// left; the movement pages and their CSV file read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/db.h"

namespace tallybarn {

// The document kinds of the ledger's doc_kind column, as the pages see them in docKind.
inline constexpr const char* kMovePurchase = "purchase";
inline constexpr const char* kMoveSale = "sale";
inline constexpr const char* kMoveSaleReturn = "saleReturn";
inline constexpr const char* kMovePurchaseReturn = "purchaseReturn";
inline constexpr const char* kMoveCount = "count";

// The movements of one document: add() once per line that changes stock, by the signed change,
// right after that line's stock update (the movement keeps the stock it finds as its balance).
// Statements are prepared once for the document. REQUIRES: inside the document's transaction.
class MoveWriter {
 public:
  MoveWriter(Conn& conn, const char* docKind, int64_t docId, int64_t partnerId, std::string time);
  void add(int64_t goodsId, double qty);

 private:
  Prepared insert_;
  std::string docKind_;
  int64_t docId_;
  int64_t partnerId_;
  std::string time_;
};

// Removes the movements of one document on the given goods (those of its lines), as its
// deletion removes its stock effect: each goods' later movements move up one place and their
// balances lose the removed quantity. REQUIRES: inside the deleting transaction.
void dropMoves(Conn& conn, const char* docKind, int64_t docId,
               const std::vector<int64_t>& goodsIds);

}  // namespace tallybarn
