// Money owed (往来账): the side record that names each side's tables (customers owe the shop,
// the shop owes suppliers), the money helpers in cents, and the settling of a partner's credits
// against its charges that orders, returns, receipts and payments share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records.h"
#include "storage/db.h"

namespace tallybarn {

// What differs between the two sides. Every name is a fixed literal: these are the only texts
// ever placed into money statements as names.
struct OwedSide {
  const char* kind;           // "customer" / "supplier": the partner kind, money_apply.side
  const char* partnerTable;   // "customer" / "supplier"
  const char* partnerColumn;  // "customer_id" / "supplier_id"
  const char* partnerLabel;   // "客户" / "供应商"
  const char* orderTable;     // "sale_order" / "purchase_order"
  const char* orderKind;      // "sale" / "purchase"
  const char* orderLabel;     // "销售出库" / "采购入库"
  const char* returnTable;    // "sale_return" / "purchase_return"
  const char* returnKind;     // "saleReturn" / "purchaseReturn"
  const char* returnLabel;    // "销售退货" / "采购退货"
  const char* moneyTable;     // "receipt" / "payment"
  const char* moneyNoColumn;  // "receipt_no" / "payment_no"
  const char* moneyKind;      // "receipt" / "payment"
  const char* moneyPrefix;    // "SK" / "FK"
  const char* moneyLabel;     // "收款单" / "付款单"
  const char* logKind;        // "收款" / "付款"
  const char* paidLabel;      // "收款" / "付款": 本单收款, 收款金额, 收款方式
  const char* owedLabel;      // "未收" / "未付"

  static const OwedSide customers;
  static const OwedSide suppliers;
};

// The side of partner kind "customer" or "supplier"; throws AppError("档案类型不正确").
const OwedSide& owedSide(const std::string& kind);
// The side of an order kind: sales are the customers', purchases the suppliers'.
const OwedSide& owedSideOfOrder(bool sale);

// Money as whole cents. Figures from the pages must be whole cents within a hair (0.1 + 0.2);
// anything else is refused by checkCents.
int64_t toCents(double yuan);
double fromCents(int64_t cents);
// Throws AppError("金额须精确到分") for a figure that is not a whole number of cents, or is no
// finite number.
void checkCents(double yuan);

// The five ways money changes hands; "" is 现金. Throws AppError(error) for any other text.
std::string payMethod(const std::string& method, const std::string& error);

// Holds the partner's money until the transaction ends, so that two counters taking money from
// one partner never apply the same open amount twice. A no-op on SQLite (one writer).
// REQUIRES: inside Db::transaction; taken before any number draw.
void lockOwed(Conn& conn, const OwedSide& side, int64_t partnerId);

// Every partner's open parts by age: (pid, name, 0-30, 31-60, 61-90, over 90) in yuan, for the
// six dates bound in order: the day 30 days before the date of the ageing twice, 60 days before
// twice, 90 days before twice.
std::string ageingSql(const OwedSide& side);

// ---- The partners' cached figures (partner_figures.cpp)

// A document as its partner's figures count it: when it counts on the statement, what it adds
// and what it pays, in cents. An order adds its total and pays what was paid on it; a return
// adds minus its total and pays minus its refund; a receipt or payment pays its amount; an
// opening balance adds its amount.
struct DocFigures {
  std::string time;
  int64_t charge = 0, paid = 0;
};

// Counts a document in its partner's cached figures: the balance (partner_balance, and how many
// partners owe) and the statement's sums of its day and month. `sign` is +1 as the document is
// stored and -1 as it is deleted. Every document with a partner calls it in its own
// transaction; one without (a walk-in sale) changes nothing.
void countDocument(Conn& conn, const OwedSide& side, int64_t partnerId, const DocFigures& doc,
                   int sign);

// Compares the cached figures (the balances, the statement's sums by day and month, how many
// partners owe) with the documents and rebuilds any that differs from them. Answers the number
// of partners whose figure was wrong.
// REQUIRES: inside Db::transaction.
int64_t rebuildBalances(Conn& conn);

// The partner's balance in cents, summed from its documents.
int64_t balanceCents(Conn& conn, const OwedSide& side, int64_t partnerId);

// One document with what it still owes (a charge) or still has to give (a credit), in cents.
struct OpenPart {
  std::string kind;  // "sale", "purchase", "opening" / "receipt", "payment", "saleReturn", ...
  int64_t id = 0;
  std::string no, time;
  int rank = 0;         // at one moment: opening 0, order 1, return 2, receipt or payment 3
  int64_t base = 0;     // the charge or credit the document makes
  int64_t gross = 0;    // the document's total (an order's, before what was paid on it)
  int64_t open = 0;     // what is left of it after the applications
  int64_t orderId = 0;  // a return's order
};

// The partner's charges with something still owed, oldest first (time, rank, id).
std::vector<OpenPart> openCharges(Conn& conn, const OwedSide& side, int64_t partnerId);
// The partner's credits with something not yet applied, oldest first.
std::vector<OpenPart> openCredits(Conn& conn, const OwedSide& side, int64_t partnerId);

// Writes one application of `cents` from a credit to a charge.
void applyMoney(Conn& conn, const OwedSide& side, int64_t partnerId, const std::string& creditKind,
                int64_t creditId, const std::string& chargeKind, int64_t chargeId, int64_t cents,
                const std::string& now);

// Applies every credit of the partner that is not used up to its open charges, oldest first
// (a return's credit to its own order first), until one of the two runs out. Afterwards the
// partner never has both an open charge and an unused credit. Answers what was applied to or
// from the document `kind` `id` (say the order just written), in cents.
int64_t settlePartner(Conn& conn, const OwedSide& side, int64_t partnerId, const std::string& now,
                      const std::string& kind = "", int64_t id = 0);

// The documents that paid a charge, oldest first.
std::vector<Settlement> settlementsOfCharge(Conn& conn, const std::string& chargeKind,
                                            int64_t chargeId);

// Drops a document's applications, both ways; the caller then settles the partner again.
void dropApplications(Conn& conn, const std::string& kind, int64_t id);

// The receipts or payments applied to a charge, their numbers joined by "、" ("" for none).
std::string moneyDocsOnCharge(Conn& conn, const OwedSide& side, const std::string& chargeKind,
                              int64_t chargeId);

}  // namespace tallybarn
