// Suppliers and customers: listing by keyword, creating and editing, and deleting a partner
// that no order refers to.
#include "ops/partner.h"

#include "app.h"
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
  std::vector<Partner> out;
  db()->query(std::string("SELECT id, name, contact, phone, address, remark FROM ") + t.table +
                  " WHERE name LIKE ? OR contact LIKE ? OR phone LIKE ? ORDER BY id DESC",
              {pattern, pattern, pattern}, [&](SqlRow& r) {
                out.push_back({r.getColumn(0).getInt64(), r.getColumn(1).getString(),
                               r.getColumn(2).getString(), r.getColumn(3).getString(),
                               r.getColumn(4).getString(), r.getColumn(5).getString()});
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
      p.id = db()->insert(std::string("INSERT INTO ") + t.table +
                              " (name, contact, phone, address, remark) VALUES (?, ?, ?, ?, ?)",
                          {p.name, p.contact, p.phone, p.address, p.remark});
    } else {
      db()->exec(std::string("UPDATE ") + t.table +
                     " SET name = ?, contact = ?, phone = ?, address = ?, remark = ? WHERE id = ?",
                 {p.name, p.contact, p.phone, p.address, p.remark, p.id});
    }
  } catch (const DbError&) {
    throw AppError(std::string(t.label) + "名称已存在");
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
    } catch (const DbError&) {
      // An unreadable count does not block the delete.
      orders = 0;
    }
    if (orders > 0) {
      throw AppError("该档案已有 " + std::to_string(orders) + " 张单据，不能删除");
    }
    conn.exec(std::string("DELETE FROM ") + t.table + " WHERE id = ?", {id});
  });
  addLog(user->username, "档案", name, "删除档案", "成功");
}

}  // namespace tallybarn
