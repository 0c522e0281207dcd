// Suppliers and customers: listing by keyword, creating and editing, and deleting a partner
// that no order refers to.
#include "ops/partner.h"

#include "app.h"
#include "ops/payments.h"
#include "text.h"

namespace tallybarn {
namespace {

const PartnerTable kSupplier{"supplier", "供应商", "purchase_order", "supplier_id"};
const PartnerTable kCustomer{"customer", "客户", "sale_order", "customer_id"};

}  // namespace

const PartnerTable& partnerTable(const std::string& kind) {
  if (kind == "supplier") return kSupplier;
  if (kind == "customer") return kCustomer;
  throw AppError("档案类型不正确");
}

std::vector<Partner> App::ListPartners(const std::string& kind, const std::string& keyword) {
  const PartnerTable& t = partnerTable(kind);
  const std::string kw = trim(keyword);
  // Not escaped on purpose: a typed "%" or "_" is a wildcard for the user.
  const std::string pattern = kw.empty() ? "%" : "%" + kw + "%";
  const bool customer = &t == &kCustomer;
  std::vector<Partner> out;
  db()->query(
      std::string("SELECT p.id, p.name, p.contact, p.phone, p.address, p.remark, ") +
          (customer ? "p.credit_limit" : "0") + ", COALESCE(b.balance_cents, 0) FROM " + t.table +
          // The side of the balance cache is named as the partner table is.
          " p LEFT JOIN partner_balance b ON b.side = '" + t.table +
          "' AND b.partner_id = p.id WHERE p.name LIKE ? OR p.contact LIKE ? OR p.phone LIKE ? "
          "ORDER BY p.id DESC",
      {pattern, pattern, pattern}, [&](SqlRow& r) {
        out.push_back({r.getColumn(0).getInt64(), r.getColumn(1).getString(),
                       r.getColumn(2).getString(), r.getColumn(3).getString(),
                       r.getColumn(4).getString(), r.getColumn(5).getString(),
                       round2(r.getColumn(6).getDouble()), fromCents(r.getColumn(7).getInt64())});
      });
  return out;
}

Partner App::SavePartner(const std::string& kind, const Partner& in) {
  const auto user = requireAdmin();
  const PartnerTable& t = partnerTable(kind);
  Partner p = in;
  p.name = trim(p.name);
  p.contact = trim(p.contact);
  p.phone = trim(p.phone);
  p.address = trim(p.address);
  p.remark = trim(p.remark);
  if (p.name.empty()) throw AppError("名称不能为空");
  const bool customer = &t == &kCustomer;
  if (p.creditLimit < 0) throw AppError("信用额度不能为负数");
  checkCents(p.creditLimit);
  // Suppliers give the shop no credit limit; a balance is never saved, only summed.
  p.creditLimit = customer ? fromCents(toCents(p.creditLimit)) : 0;
  p.balance = 0;
  const bool creating = p.id == 0;
  if (codePointCount(p.name) > kMaxUniqueTextChars &&
      (creating ||
       !db()->queryRow(std::string("SELECT 1 FROM ") + t.table + " WHERE id = ? AND name = ?",
                       {p.id, p.name}, [](SqlRow&) {}))) {
    // A partner of an older file keeps the long name it has.
    throw AppError(std::string(t.label) + "名称不能超过 " + std::to_string(kMaxUniqueTextChars) +
                   " 个字符");
  }
  try {
    if (creating) {
      p.id = db()->insert(
          std::string("INSERT INTO ") + t.table + " (name, contact, phone, address, remark" +
              (customer ? ", credit_limit) VALUES (?, ?, ?, ?, ?, ?)" : ") VALUES (?, ?, ?, ?, ?)"),
          customer ? SqlParams{p.name, p.contact, p.phone, p.address, p.remark, p.creditLimit}
                   : SqlParams{p.name, p.contact, p.phone, p.address, p.remark});
      // Its row of the balance cache, so the screens in balance order list it from the start;
      // a row that failed to go in is written by the check at the next opening.
      try {
        db()->exec(
            "INSERT INTO partner_balance (side, partner_id, balance_cents) VALUES (?, ?, 0) ON "
            "CONFLICT (side, partner_id) DO NOTHING",
            {std::string(t.table), p.id});
      } catch (const DbError&) {
        // Said above.
      }
    } else {
      db()->exec(
          std::string("UPDATE ") + t.table +
              " SET name = ?, contact = ?, phone = ?, address = ?, remark = ?" +
              (customer ? ", credit_limit = ?" : "") + " WHERE id = ?",
          customer ? SqlParams{p.name, p.contact, p.phone, p.address, p.remark, p.creditLimit, p.id}
                   : SqlParams{p.name, p.contact, p.phone, p.address, p.remark, p.id});
    }
  } catch (const DbError&) {
    throw AppError(std::string(t.label) + "名称已存在");
  }
  if (!creating) {
    try {
      db()->run(
          [&](Conn& conn) { p.balance = fromCents(balanceCents(conn, owedSide(kind), p.id)); });
    } catch (const DbError&) {
      // The partner is saved; an unreadable balance only shows as 0 until the list reloads.
      p.balance = 0;
    }
  }
  addLog(user->username, "档案", p.name, (creating ? "新增" : "编辑") + std::string(t.label),
         "成功");
  return p;
}

void App::DeletePartner(const std::string& kind, int64_t id) {
  const auto user = requireAdmin();
  const PartnerTable& t = partnerTable(kind);
  std::string name;
  // Count and delete as one unit, so no order can name the partner in between: on a server the
  // row lock waits for an order being saved for this partner (it holds the row shared).
  db()->transaction([&](Conn& conn) {
    conn.lockRows(t.table, {id});
    const bool found = conn.queryRow(std::string("SELECT name FROM ") + t.table + " WHERE id = ?",
                                     {id}, [&](SqlRow& r) { name = r.getColumn(0).getString(); });
    if (!found) throw AppError("档案不存在");
    int64_t orders = 0;
    try {
      conn.queryRow(
          std::string("SELECT COUNT(*) FROM ") + t.orderTable + " WHERE " + t.refColumn + " = ?",
          {id}, [&](SqlRow& r) { orders = r.getColumn(0).getInt64(); });
      // Receipts or payments and an opening balance are the partner's documents too.
      const OwedSide& side = owedSide(kind);
      conn.queryRow(std::string("SELECT (SELECT COUNT(*) FROM ") + side.moneyTable + " WHERE " +
                        t.refColumn +
                        " = ?) + (SELECT COUNT(*) FROM opening_balance WHERE partner_kind = ? "
                        "AND partner_id = ?)",
                    {id, std::string(side.kind), id},
                    [&](SqlRow& r) { orders += r.getColumn(0).getInt64(); });
    } catch (const DbError&) {
      // An unreadable count does not block the delete.
      orders = 0;
    }
    if (orders > 0) {
      throw AppError("该档案已有 " + std::to_string(orders) + " 张单据，不能删除");
    }
    conn.exec(std::string("DELETE FROM ") + t.table + " WHERE id = ?", {id});
    // Its cached figures go with it (sums of 0 that documents deleted earlier left).
    for (const char* table : {"partner_balance", "partner_day", "partner_month"}) {
      conn.exec(std::string("DELETE FROM ") + table + " WHERE side = ? AND partner_id = ?",
                {std::string(t.table), id});
    }
  });
  addLog(user->username, "档案", name, "删除档案", "成功");
}

}  // namespace tallybarn
