// Which database this counter uses — the local file or a shop server — and the operations of
// the set-up and settings screens that change it: the test connection, joining a server, the
// move of the local file onto an empty server, and the way back to the local file.
#include <filesystem>
#include <memory>
#include <set>

#include "app.h"
#include "platform/platform.h"
#include "storage/server_choice.h"
#include "storage/server_copy.h"

namespace tallybarn {

std::string App::counterName(const std::string& user) const {
  return counterApplicationName(platform::hostName(), user);
}

std::shared_ptr<Db> App::openChosenDatabase() {
  auto choice = std::make_shared<DatabaseChoice>();
  std::shared_ptr<Db> db;
  if (const std::string env = platform::envVar("TALLYBARN_DATABASE"); !env.empty()) {
    choice->server = true;
    choice->fromEnvironment = true;
    choice->config = describeConninfo(env);
    db = Db::openServer(withApplicationName(env, counterName("")));
  } else if (auto saved = loadServerChoice(storageDir_)) {
    choice->server = true;
    choice->config = *saved;
    db = Db::openServer(serverConninfo(*saved, false, passFilePath(storageDir_), counterName("")));
  } else {
    db = Db::open(storageDir_);
  }
  choice_.store(std::move(choice));
  return db;
}

std::shared_ptr<Db> App::openServerFromForm(const ServerConfig& c) {
  return Db::openServer(serverConninfo(c, true, "", counterName("")));
}

void App::swapDatabase(std::shared_ptr<Db> next, std::shared_ptr<const DatabaseChoice> choice) {
  auto previous = db_.exchange(std::move(next));
  choice_.store(std::move(choice));
  ensureDefaultSettings(*db());
  checkBalances();
  if (previous) {
    try {
      previous->close();
    } catch (const std::exception&) {
      // The database left behind is closed for good either way; nothing of it is needed.
    }
  }
}

bool App::onServer() const {
  const auto choice = choice_.load();
  return choice && choice->server;
}

DatabaseInfo App::GetDatabaseInfo() {
  requireAdmin();
  DatabaseInfo info;
  const auto choice = choice_.load();
  if (choice && choice->server) {
    info.engine = "postgres";
    info.label = serverLabel(choice->config);
    info.host = choice->config.host;
    info.port = choice->config.port;
    info.database = choice->config.database;
    info.user = choice->config.user;
    info.sslMode = choice->config.sslMode;
    info.fromEnvironment = choice->fromEnvironment;
  } else {
    info.path = dbPath_;
  }
  return info;
}

void App::requireSetupOrAdmin() {
  // Before the first account anybody at the counter may choose; after it, administrators only.
  if (countUsers() > 0) requireAdmin();
}

ServerCheck App::TestServerConnection(const ServerConfig& config) {
  requireSetupOrAdmin();
  const ServerConfig c = checkServerConfig(config);
  const std::string conninfo = serverConninfo(c, true, "", counterName(""));
  // The layer's look, which changes nothing, words every refusal as opening would.
  const Db::ServerProbe found = Db::probeServer(conninfo);
  const Db::ServerPeek p = Db::peekServer(conninfo);
  if (p.needsOpenToTell) throw AppError("无法连接数据库服务器：连接失败");
  // Not refused, what it holds is ours: of some version, or the first release's without one.
  return {p.version, found.version > 0 || !found.empty, p.hasData};
}

void App::ConnectServer(const ServerConfig& config) {
  std::lock_guard lock(mu_);
  if (countUsers() > 0) {
    throw AppError("本机已有账号：请登录后由管理员在系统设置中迁移到服务器");
  }
  const ServerConfig c = checkServerConfig(config);
  auto server = openServerFromForm(c);
  try {
    saveServerChoice(storageDir_, c);
  } catch (const std::exception& e) {
    server->close();
    throw AppError(std::string("保存服务器设置失败：") + e.what());
  }
  auto choice = std::make_shared<DatabaseChoice>();
  choice->server = true;
  choice->config = c;
  choice->config.password.clear();
  swapDatabase(std::move(server), std::move(choice));
  session_.store(nullptr);
  addLog("system", "数据库", serverLabel(c), "连接店铺服务器", "成功");
}

void App::MigrateToServer(const ServerConfig& config) {
  const auto user = requireAdmin();
  const ServerConfig c = checkServerConfig(config);
  std::lock_guard lock(mu_);
  if (onServer()) throw AppError("当前已在使用店铺服务器");
  auto server = openServerFromForm(c);
  std::string token;
  try {
    // The local connection is held for the whole copy, so no write lands in the file meanwhile
    // and none is lost on the way.
    token = copyFileToServer(*db(), *server, true);
    saveServerChoice(storageDir_, c);
  } catch (const AppError&) {
    server->close();
    throw;
  } catch (const std::exception& e) {
    server->close();
    throw AppError("迁移失败：" + copyFailureText(e.what()));
  }
  auto choice = std::make_shared<DatabaseChoice>();
  choice->server = true;
  choice->config = c;
  choice->config.password.clear();
  swapDatabase(std::move(server), std::move(choice));
  // The accounts came along with their ids: whoever is logged in stays so.
  sessionToken_ = token;
  addLog(user->username, "数据库", serverLabel(c), "迁移本机数据到服务器", "成功");
}

void App::UseLocalDatabase() {
  const auto user = requireAdmin();
  std::lock_guard lock(mu_);
  const auto choice = choice_.load();
  if (!choice || !choice->server) throw AppError("当前已在使用本机数据文件");
  if (choice->fromEnvironment) {
    throw AppError("服务器由环境变量 TALLYBARN_DATABASE 指定，不能在此更改");
  }
  auto local = Db::open(storageDir_);
  try {
    forgetServerChoice(storageDir_);
  } catch (const std::exception&) {
    local->close();
    throw;
  }
  addLog(user->username, "数据库", serverLabel(choice->config), "改用本机数据文件", "成功");
  swapDatabase(std::move(local), std::make_shared<DatabaseChoice>());
  // The local file has accounts of its own: the server's login means nothing there.
  session_.store(nullptr);
  sessionToken_.clear();
}

std::vector<ConnectedCounter> App::ConnectedCounters() {
  requireAdmin();
  std::vector<ConnectedCounter> counters;
  if (!onServer()) return counters;
  db()->query(
      "SELECT application_name, to_char(backend_start, 'YYYY-MM-DD HH24:MI:SS') "
      "FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
      "ORDER BY backend_start",
      {}, [&](SqlRow& r) {
        if (auto c = parseCounterApplicationName(r.getColumn(0).getString())) {
          c->since = r.getColumn(1).getString();
          counters.push_back(*c);
        }
      });
  return counters;
}

void App::endSessionIfRestored(bool tell) {
  if (!onServer()) return;
  std::lock_guard lock(mu_);
  const auto user = session();
  if (!user) return;
  std::string token;
  // One round trip both reads the token and keeps this counter's name in pg_stat_activity
  // current (a connection opened again by the layer starts with the name of no one).
  db()->queryRow(
      "SELECT set_config('application_name', ?, false), "
      "(SELECT setting_value FROM sys_setting WHERE setting_key = ?)",
      {counterName(user->username), std::string(kRestoreTokenKey)},
      [&](SqlRow& r) { token = r.getColumn(1).isNull() ? "" : r.getColumn(1).getString(); });
  if (token == sessionToken_) return;
  session_.store(nullptr);
  if (tell) throw AppError(kSessionEndedByRestore);
}

}  // namespace tallybarn
