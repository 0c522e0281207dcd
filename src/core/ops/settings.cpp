// Boot state, application information and the two user-editable settings.
#include "app.h"
#include "storage/server_choice.h"
#include "storage/server_copy.h"
#include "text.h"

namespace tallybarn {
namespace {

constexpr const char* kAppName = "货栈宝 TallyBarn";
constexpr const char* kVersion = "V1.1";

}  // namespace

StringMap App::GetAppInfo() {
  return {
      {"name", kAppName},    {"version", kVersion},      {"slogan", "小店仓库，一目了然"},
      {"developer", "岚木"}, {"phone", "138-0000-0000"}, {"note", "工作日 9:00-18:00"},
  };
}

// Stored rows are laid over the defaults, so a key that has no row still comes back with a value.
// Opening the connection is inside the try as well, and a failure part way keeps the rows already
// read over the defaults.
StringMap App::GetSettings() {
  StringMap settings(defaultSettings().begin(), defaultSettings().end());
  try {
    db()->query("SELECT setting_key, setting_value FROM sys_setting", {}, [&](SqlRow& r) {
      std::string key = r.getColumn(0).getString();
      // The counters' shared bookkeeping is no setting of the shop's.
      if (!isCounterStateKey(key)) settings[std::move(key)] = r.getColumn(1).getString();
    });
  } catch (const std::exception&) {
    // The defaults stand in for a settings table that cannot be read.
  }
  return settings;
}

BootState App::GetBootState() {
  BootState s;
  s.settings = GetSettings();
  s.appName = kAppName;
  s.version = kVersion;
  s.hasUser = countUsers() > 0;
  s.user = session();
  // The choice is loaded once into a local, so the test and the label speak of the same one. With
  // no server chosen, engine and label keep the values BootState starts with.
  if (const auto choice = choice_.load(); choice && choice->server) {
    s.databaseEngine = "postgres";
    s.databaseLabel = serverLabel(choice->config);
  }
  return s;
}

// Both texts are trimmed and checked before the first write, so a blank one leaves the stored
// settings untouched.
void App::SaveSettings(const Settings& s) {
  const auto user = requireAdmin();
  const std::string warehouseName = trim(s.warehouseName);
  const std::string printTitle = trim(s.printTitle);
  if (warehouseName.empty()) throw AppError("仓库名称不能为空");
  if (printTitle.empty()) throw AppError("单据打印抬头不能为空");
  auto db = this->db();
  for (const auto& [key, value] :
       {std::pair{"warehouseName", warehouseName}, std::pair{"printTitle", printTitle}}) {
    // The key may have no row yet, its value so far coming from the defaults, hence an insert that
    // turns into an update.
    db->exec(
        "INSERT INTO sys_setting (setting_key, setting_value) VALUES (?, ?) "
        "ON CONFLICT(setting_key) DO UPDATE SET setting_value = excluded.setting_value",
        {std::string(key), value});
  }
  addLog(user->username, "设置", "基础设置", "保存仓库名称与打印抬头", "成功");
}

}  // namespace tallybarn
