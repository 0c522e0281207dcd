// The operation log: its writer, its clean-up, and the two reading operations.
#include "app.h"
#include "text.h"

namespace tallybarn {

namespace {

const char* const kInsertLog =
    "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) "
    "VALUES (?, ?, ?, ?, ?, ?)";

}  // namespace

void App::addLog(const std::string& operatorName, const std::string& opType,
                 const std::string& target, const std::string& detail, const std::string& result) {
  auto db = db_.load();
  if (!db) return;
  try {
    db->exec(kInsertLog, {operatorName.empty() ? std::string("system") : operatorName, opType,
                          target, detail, result, nowStr()});
  } catch (const std::exception&) {
    // A lost log row must never undo or fail the change it describes.
  }
}

int64_t App::addLog(Conn& tx, const std::string& operatorName, const std::string& opType,
                    const std::string& target, const std::string& detail,
                    const std::string& result) {
  try {
    // In a savepoint of its own, so a refused row takes back only itself.
    return tx.savepoint([&] {
      return tx.insert(kInsertLog, {operatorName.empty() ? std::string("system") : operatorName,
                                    opType, target, detail, result, nowStr()});
    });
  } catch (const DbError&) {
    // A lost log row must never undo or fail the change it describes.
    return 0;
  }
}

void App::cleanOldLogs() {
  auto db = db_.load();
  if (!db) return;
  deleteLogsBefore(*db, formatDateTime(addMonths(now(), -3)));
}

namespace {

// The WHERE text of the log listings and its values in placeholder order.
std::pair<std::string, SqlParams> logWhere(const LogQuery& q) {
  const std::string opType = trim(q.opType);
  const std::string keyword = trim(q.keyword);
  std::string sql = " WHERE 1=1";
  SqlParams params;
  if (!opType.empty()) {
    sql += " AND op_type = ?";
    params.push_back(opType);
  }
  if (!keyword.empty()) {
    const std::string pattern = "%" + keyword + "%";
    sql += " AND (target LIKE ? OR detail LIKE ? OR operator LIKE ?)";
    params.insert(params.end(), {pattern, pattern, pattern});
  }
  return {sql, params};
}

const char* const kLogSelect =
    "SELECT id, operator, op_type, target, detail, result, create_time FROM sys_log";

LogRow scanLog(SqlRow& r) {
  return {r.getColumn(0).getInt64(),  r.getColumn(1).getString(), r.getColumn(2).getString(),
          r.getColumn(3).getString(), r.getColumn(4).getString(), r.getColumn(5).getString(),
          r.getColumn(6).getString()};
}

}  // namespace

std::vector<LogRow> App::ListLogs(const LogQuery& q) {
  requireAdmin();
  cleanOldLogs();
  const auto [where, params] = logWhere(q);
  std::vector<LogRow> rows;
  db()->query(kLogSelect + where + " ORDER BY id DESC LIMIT 1000", params,
              [&](SqlRow& r) { rows.push_back(scanLog(r)); });
  return rows;
}

Page<LogRow> App::ListLogsPage(const LogQuery& q, int64_t page, int64_t pageSize) {
  requireAdmin();
  const int64_t offset = pageOffset(page, pageSize);
  cleanOldLogs();
  const auto [where, params] = logWhere(q);
  Page<LogRow> out;
  db()->run([&](Conn& conn) {
    if (!countPage(conn, "SELECT COUNT(*) FROM sys_log" + where, params, offset, out.total)) return;
    const SqlParams paged = pagedParams(params, pageSize, offset);
    conn.query(kLogSelect + where + " ORDER BY id DESC LIMIT ? OFFSET ?", paged,
               [&](SqlRow& r) { out.rows.push_back(scanLog(r)); });
  });
  return out;
}

std::vector<std::string> App::LogTypes() {
  std::vector<std::string> types;
  try {
    db()->query("SELECT DISTINCT op_type FROM sys_log ORDER BY op_type", {}, [&](SqlRow& r) {
      std::string t = r.getColumn(0).getString();
      if (!t.empty()) types.push_back(std::move(t));
    });
  } catch (const std::exception&) {
    return {};  // an empty list stands for a failed query too
  }
  return types;
}

}  // namespace tallybarn
