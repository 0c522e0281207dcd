// The partners' cached figures: each partner's balance, the sums of its documents by day and by
// month that its statement reads, and how many partners of a side owe. Every document moves them
// in its own transaction; every opening checks them against the documents and rebuilds what
// differs.
#include <map>
#include <set>
#include <tuple>

#include "app.h"
#include "ops/payments.h"
#include "text.h"

namespace tallybarn {

namespace {

void addBalance(Conn& conn, const OwedSide& side, int64_t partnerId, int64_t cents) {
  if (cents == 0) return;
  conn.execLater(
      "INSERT INTO partner_balance (side, partner_id, balance_cents) VALUES (?, ?, ?) ON "
      "CONFLICT (side, partner_id) DO UPDATE SET balance_cents = partner_balance.balance_cents + "
      "excluded.balance_cents",
      {std::string(side.kind), partnerId, cents});
  // The count of partners owing moves only when this balance crossed zero (it was the new
  // figure less `cents`): other counters wait at that row only then.
  conn.execLater(
      "UPDATE partner_owing SET n = n + (SELECT CASE WHEN b.balance_cents > 0 THEN 1 ELSE -1 END "
      "FROM partner_balance b WHERE b.side = partner_owing.side AND b.partner_id = ?) WHERE side "
      "= ? AND EXISTS (SELECT 1 FROM partner_balance b WHERE b.side = partner_owing.side AND "
      "b.partner_id = ? AND (b.balance_cents > 0) <> (b.balance_cents - ? > 0))",
      {partnerId, std::string(side.kind), partnerId, cents});
}

// A partner's figures summed from its documents: how many, what they added, what they paid.
struct Figures {
  int64_t docs = 0, charge = 0, paid = 0;
  bool operator==(const Figures&) const = default;
  bool empty() const { return docs == 0 && charge == 0 && paid == 0; }
  void add(const Figures& f) {
    docs += f.docs;
    charge += f.charge;
    paid += f.paid;
  }
};

// The side's documents that have a partner summed per partner, or per partner and day, as
// (partner, day or '', how many, what they add, what they pay): one select per kind.
std::vector<std::string> documentFigureSql(const OwedSide& side, bool byDay) {
  const std::string col = side.partnerColumn;
  auto select = [&](const std::string& partner, const std::string& time, const std::string& charge,
                    const std::string& paid, const std::string& from) {
    return "SELECT " + partner + " AS pid, " +
           (byDay ? "substr(" + time + ", 1, 10)" : std::string("''")) + " AS d, COUNT(*), SUM(" +
           charge + "), SUM(" + paid + ") FROM " + from +
           (byDay ? " GROUP BY pid, d" : " GROUP BY pid");
  };
  return {
      select("partner_id", "doc_time", "amount", "0",
             std::string("opening_balance WHERE partner_kind = '") + side.kind + "'"),
      select(col, "create_time", "total_money", "paid_money",
             std::string(side.orderTable) + " WHERE " + col + " > 0"),
      select(col, "create_time", "-total_money", "-refund_money",
             std::string(side.returnTable) + " WHERE " + col + " > 0"),
      select(col, "doc_time", "0", "amount", side.moneyTable),
  };
}

Figures figuresOf(SqlRow& r, int first) {
  return {r.getColumn(first).getInt64(), toCents(r.getColumn(first + 1).getDouble()),
          toCents(r.getColumn(first + 2).getDouble())};
}

// Drops nothing-at-all entries, which a cache may keep after its documents were deleted.
void dropEmpty(std::map<int64_t, Figures>& m) {
  std::erase_if(m, [](const auto& e) { return e.second.empty(); });
}

using PartnerKey = std::pair<std::string, int64_t>;  // (side, partner)

// The side's documents summed per partner, from the partner indexes in order.
std::map<int64_t, Figures> figuresByPartner(Conn& conn, const OwedSide& side) {
  std::map<int64_t, Figures> out;
  for (const std::string& sql : documentFigureSql(side, false)) {
    conn.query(sql, {}, [&](SqlRow& r) { out[r.getColumn(0).getInt64()].add(figuresOf(r, 2)); });
  }
  dropEmpty(out);
  return out;
}

// Compares the side's cached statement sums, by day and by month, with `summed` (its documents
// per partner) and rebuilds them when any differs, adding the partners whose figure was wrong
// to `wrong` (a partner whose sums were missing altogether, as after an upgrade, is only filled
// in). Partner by partner: a day's figure moved to another day of the same partner would go
// unseen, but no document is ever counted without its own time.
void checkStatementSums(Conn& conn, const OwedSide& side, const std::map<int64_t, Figures>& summed,
                        std::set<PartnerKey>& wrong) {
  std::map<int64_t, Figures> days, months;
  for (const auto& [table, into] : {std::pair{"partner_day", &days}, {"partner_month", &months}}) {
    conn.query(std::string("SELECT partner_id, SUM(docs), SUM(charge_cents), SUM(paid_cents) "
                           "FROM ") +
                   table + " WHERE side = ? GROUP BY partner_id",
               {std::string(side.kind)}, [&](SqlRow& r) {
                 (*into)[r.getColumn(0).getInt64()] = {r.getColumn(1).getInt64(),
                                                       r.getColumn(2).getInt64(),
                                                       r.getColumn(3).getInt64()};
               });
  }
  dropEmpty(days);
  dropEmpty(months);
  if (days == summed && months == summed) return;
  for (const auto& [pid, f] : summed) {
    const auto d = days.find(pid), m = months.find(pid);
    if ((d != days.end() && d->second != f) || (m != months.end() && m->second != f)) {
      wrong.insert({side.kind, pid});
    }
  }
  for (const auto* cached : {&days, &months}) {
    for (const auto& [pid, f] : *cached) {
      if (!summed.count(pid)) wrong.insert({side.kind, pid});
    }
  }

  std::map<std::pair<int64_t, std::string>, Figures> byDay, byMonth;
  for (const std::string& sql : documentFigureSql(side, true)) {
    conn.query(sql, {}, [&](SqlRow& r) {
      const int64_t pid = r.getColumn(0).getInt64();
      const std::string day = r.getColumn(1).getString();
      const Figures f = figuresOf(r, 2);
      byDay[{pid, day}].add(f);
      byMonth[{pid, day.substr(0, 7)}].add(f);
    });
  }
  conn.exec("DELETE FROM partner_day WHERE side = ?", {std::string(side.kind)});
  conn.exec("DELETE FROM partner_month WHERE side = ?", {std::string(side.kind)});
  for (const auto& [table, rows, column] :
       {std::tuple{"partner_day", &byDay, "day"}, {"partner_month", &byMonth, "month"}}) {
    Prepared insert(conn, std::string("INSERT INTO ") + table + " (side, partner_id, " + column +
                              ", docs, charge_cents, paid_cents) VALUES (?, ?, ?, ?, ?, ?)");
    for (const auto& [key, f] : *rows) {
      if (!f.empty()) {
        insert.execLater({std::string(side.kind), key.first, key.second, f.docs, f.charge, f.paid});
      }
    }
  }
}

// Sets the count of partners owing, per side, to what the balances say.
void recountOwing(Conn& conn) {
  for (const OwedSide* side : {&OwedSide::customers, &OwedSide::suppliers}) {
    int64_t owing = 0, kept = -1;
    conn.queryRow(
        "SELECT (SELECT COUNT(*) FROM partner_balance WHERE side = ? AND balance_cents > 0), "
        "COALESCE((SELECT n FROM partner_owing WHERE side = ?), -1)",
        {std::string(side->kind), std::string(side->kind)}, [&](SqlRow& r) {
          owing = r.getColumn(0).getInt64();
          kept = r.getColumn(1).getInt64();
        });
    if (owing != kept) {
      conn.exec(
          "INSERT INTO partner_owing (side, n) VALUES (?, ?) ON CONFLICT (side) DO UPDATE SET n "
          "= excluded.n",
          {std::string(side->kind), owing});
    }
  }
}

}  // namespace

void countDocument(Conn& conn, const OwedSide& side, int64_t partnerId, const DocFigures& doc,
                   int sign) {
  if (partnerId < 1) return;
  addBalance(conn, side, partnerId, sign * (doc.charge - doc.paid));
  const std::string day = doc.time.substr(0, 10);
  for (const auto& [table, column, key] :
       {std::tuple{"partner_day", "day", day}, {"partner_month", "month", day.substr(0, 7)}}) {
    conn.execLater(std::string("INSERT INTO ") + table + " (side, partner_id, " + column +
                       ", docs, charge_cents, paid_cents) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT "
                       "(side, partner_id, " +
                       column + ") DO UPDATE SET docs = " + table + ".docs + excluded.docs, " +
                       "charge_cents = " + table + ".charge_cents + excluded.charge_cents, " +
                       "paid_cents = " + table + ".paid_cents + excluded.paid_cents",
                   {std::string(side.kind), partnerId, key, static_cast<int64_t>(sign),
                    sign * doc.charge, sign * doc.paid});
  }
}

int64_t rebuildBalances(Conn& conn) {
  std::map<PartnerKey, int64_t> cached, summed;
  std::set<PartnerKey> wrong;
  conn.query("SELECT side, partner_id, balance_cents FROM partner_balance", {}, [&](SqlRow& r) {
    cached[{r.getColumn(0).getString(), r.getColumn(1).getInt64()}] = r.getColumn(2).getInt64();
  });
  for (const OwedSide* side : {&OwedSide::customers, &OwedSide::suppliers}) {
    // Every partner has its row, 0 included, so the screens can walk the cache in balance order.
    conn.query(std::string("SELECT id FROM ") + side->partnerTable, {}, [&](SqlRow& r) {
      summed[{side->kind, r.getColumn(0).getInt64()}] = 0;
    });
    // One pass over the documents for both caches: a balance is what they added less what they
    // paid.
    const std::map<int64_t, Figures> figures = figuresByPartner(conn, *side);
    for (const auto& [pid, f] : figures) {
      if (f.charge != f.paid) summed[{side->kind, pid}] = f.charge - f.paid;
    }
    checkStatementSums(conn, *side, figures, wrong);
  }
  if (cached != summed) {
    // Only a figure that was wrong counts; a missing row of a balance of 0 (a file of an
    // earlier version, a partner whose row was not written) is only filled in.
    auto figure = [](const std::map<PartnerKey, int64_t>& m, const PartnerKey& k) -> int64_t {
      const auto it = m.find(k);
      return it == m.end() ? 0 : it->second;
    };
    for (const auto& [key, cents] : summed) {
      if (figure(cached, key) != cents) wrong.insert(key);
    }
    for (const auto& [key, cents] : cached) {
      if (!summed.count(key) && cents != 0) wrong.insert(key);
    }
    conn.exec("DELETE FROM partner_balance");
    Prepared insert(
        conn, "INSERT INTO partner_balance (side, partner_id, balance_cents) VALUES (?, ?, ?)");
    for (const auto& [key, cents] : summed) insert.execLater({key.first, key.second, cents});
  }
  recountOwing(conn);
  return static_cast<int64_t>(wrong.size());
}

void App::checkBalances() {
  try {
    int64_t wrong = 0;
    db()->transaction([&](Conn& conn) {
      // On a server, documents being written on other counters wait at their change of the
      // cache until the check is done, and those already past it are waited for: the sums read
      // below and the cache then agree with what has been committed.
      if (conn.engine() == Engine::kPostgres) {
        conn.exec("LOCK TABLE partner_balance IN EXCLUSIVE MODE");
      }
      wrong = rebuildBalances(conn);
    });
    if (wrong > 0) {
      addLog("system", "往来", "往来余额",
             "往来余额与单据不符，已按单据重算 " + std::to_string(wrong) + " 位往来单位", "成功");
    }
  } catch (const std::exception&) {
    // The caches stay as they were, as every document left them, and are checked again at the
    // next opening.
  }
}

}  // namespace tallybarn
