// Accounts and sessions: the access rules, the first administrator, login, logout, password
// changes and the administration of accounts.
#include "ops/auth.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>

#include "app.h"
#include "platform/platform.h"
#include "storage/server_copy.h"
#include "text.h"

namespace tallybarn {
namespace {

// Turns passwords into bcrypt text, checks them against it, and runs the account operations on
// sys_user. Login reads an account's row and publishes an immutable SessionUser in session_;
// requireLogin and requireAdmin fetch it again, and the account administration methods call
// requireAdmin before they touch the table. Methods that set a password validate it, hash it,
// store it and then write the log. mu_ guards the first account's creation and the changes to the
// session.
constexpr std::size_t kBcryptMaxBytes = 72;

std::string roleLabel(const std::string& role) { return role == "admin" ? "管理员" : "普通用户"; }

}  // namespace

// Counts code points, not bytes: a name of three Chinese characters takes 9 bytes in UTF-8 and
// passes as 3. Callers trim first, since outer spaces would count too.
void validateUsername(const std::string& trimmedName) {
  const std::size_t n = codePointCount(trimmedName);
  if (n < 3 || n > 20) throw AppError("用户名长度需为 3-20 个字符");
}

// Sets the lower bound only; the upper bound and the ban on zero bytes come from hashPassword,
// which the methods that set a password call afterwards.
void validatePassword(const std::string& password) {
  if (password.size() < 6) throw AppError("密码至少 6 位");
}

std::string hashPassword(const std::string& password) {
  // libxcrypt would silently cut a longer password; refuse it like other bcrypt hashers.
  if (password.size() > kBcryptMaxBytes) {
    throw AppError("密码加密失败: 密码长度超过 72 字节");
  }
  // A C string ends at the first zero byte, so such a password could never be checked.
  if (password.find('\0') != std::string::npos) {
    throw AppError("密码加密失败: 密码含有空字符");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // The salt from the system's source: libxcrypt's own reads /dev/urandom, which Windows lacks.
  const std::string salt = platform::randomBytes(16);
  // Writes the version, the cost and the encoded salt into `setting`, which crypt_rn then follows.
  // Cost 10 means 2^10 = 1024 rounds of key setup; raising it slows every later login by the same
  // factor.
  if (!crypt_gensalt_rn("$2a$", 10, salt.data(), static_cast<int>(salt.size()), setting,
                        sizeof setting)) {
    throw AppError(std::string("密码加密失败: ") + std::strerror(errno));
  }
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
  // Failure can show as null or as a text starting with '*'; neither may reach the table as a
  // hash.
  if (!hash || hash[0] == '*') {
    throw AppError(std::string("密码加密失败: ") + std::strerror(errno));
  }
  // `hash` points into the local `data`; the conversion to std::string copies it out before `data`
  // goes.
  return hash;
}

bool checkPassword(const std::string& password, const std::string& hash) {
  // Lets only texts starting with "$2" through, so a hash of another scheme that crypt_rn knows is
  // refused here and not computed.
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  if (password.find('\0') != std::string::npos) return false;
  // bcrypt reads only the first 72 bytes, so a longer password would match the hash of its
  // first 72; no such password can have been set (hashPassword refuses it), so it never matches.
  if (password.size() > kBcryptMaxBytes) return false;
  crypt_data data{};
  // The stored hash serves as the setting: version, cost and salt are read from its front, so
  // hashes made with another cost still check.
  const char* computed = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  if (!computed || computed[0] == '*') return false;
  const std::size_t n = std::strlen(computed);
  // Equal lengths keep hash[i] within range in the loop below.
  if (n != hash.size()) return false;
  unsigned char diff = 0;  // constant time: the comparison must not leak how much matched
  // XOR gives zero only for equal bytes, and OR keeps any difference: 'a' against 'c' gives 0x61 ^
  // 0x63 = 0x02, and diff can't return to zero.
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return diff == 0;
}

// The shared pointer keeps the user alive for the caller even when Logout clears the session
// meanwhile.
std::shared_ptr<const SessionUser> App::requireLogin() const {
  auto user = session();
  if (!user) throw AppError("登录已失效，请重新登录");
  return user;
}

std::shared_ptr<const SessionUser> App::requireAdmin() const {
  auto user = requireLogin();
  if (user->role != "admin") throw AppError("当前账号无此操作权限");
  return user;
}

int64_t App::countUsers() {
  int64_t n = 0;
  try {
    db()->queryRow("SELECT COUNT(*) FROM sys_user", {},
                   [&](SqlRow& r) { n = r.getColumn(0).getInt64(); });
  } catch (const ServerUnavailable&) {
    // A lost server is no shop without accounts: the pages would offer the set-up screen.
    throw;
  } catch (const std::exception&) {
    // Other failures count as no accounts, on which startAutoBackup skips its backup and
    // CreateAdmin goes on to its insert.
    return 0;
  }
  return n;
}

void App::CreateAdmin(const std::string& username, const std::string& password) {
  // Held from the count to the insert, so two calls in this process can't both find the table
  // empty.
  std::lock_guard lock(mu_);
  const std::string name = trim(username);
  validateUsername(name);
  validatePassword(password);
  if (countUsers() > 0) throw AppError("管理员账号已存在，请直接登录");
  // Hashed outside the try, so its own message isn't wrapped in the insert's.
  const std::string hash = hashPassword(password);
  try {
    db()->exec(
        "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
        "VALUES (?, ?, 'admin', 1, ?)",
        {name, hash, nowStr()});
  } catch (const std::exception& e) {
    throw AppError(std::string("创建账号失败: ") + e.what());
  }
  addLog(name, "账号", name, "创建初始管理员账号", "成功");
}

std::shared_ptr<const SessionUser> App::Login(const std::string& username,
                                              const std::string& password) {
  const std::string name = trim(username);
  if (name.empty() || password.empty()) throw AppError("请输入用户名和密码");

  int64_t id = 0, status = 0;
  std::string hash, role;
  bool found = false;
  try {
    found =
        db()->queryRow("SELECT id, password_hash, role, status FROM sys_user WHERE username = ?",
                       {name}, [&](SqlRow& r) {
                         id = r.getColumn(0).getInt64();
                         hash = r.getColumn(1).getString();
                         role = r.getColumn(2).getString();
                         status = r.getColumn(3).getInt64();
                       });
  } catch (const std::exception&) {
    found = false;
  }
  // An unknown name and a wrong password get the same answer; only the log tells them apart.
  if (!found) {
    addLog(name, "登录", name, "用户不存在", "失败");
    throw AppError("用户名或密码错误");
  }
  if (status != 1) {
    addLog(name, "登录", name, "账号已被禁用", "失败");
    throw AppError("账号已被禁用，请联系管理员");
  }
  if (!checkPassword(password, hash)) {
    addLog(name, "登录", name, "密码错误", "失败");
    throw AppError("用户名或密码错误");
  }
  auto user = std::make_shared<const SessionUser>(SessionUser{id, name, role});
  {
    // Taken only now, so the slow bcrypt check doesn't hold up others waiting for mu_. The token
    // is read before the session is published: if that read throws, the previous session stays as
    // it was.
    std::lock_guard lock(mu_);
    // On a server the session lives as long as no other counter restores a backup.
    if (onServer()) sessionToken_ = readRestoreToken(*db());
    session_.store(user);
  }
  addLog(name, "登录", name, "登录成功", "成功");
  return user;
}

void App::Logout() {
  std::lock_guard lock(mu_);
  // Logged before the session is cleared, since the name comes from it; with nobody logged in
  // there is no entry.
  if (auto user = session()) addLog(user->username, "退出", user->username, "退出登录", "成功");
  session_.store(nullptr);
  if (onServer()) {
    try {
      // The false makes the name last for the whole database session, not just the current
      // transaction.
      db()->query("SELECT set_config('application_name', ?, false)", {counterName("")},
                  [](SqlRow&) {});
    } catch (const std::exception&) {
      // Only the name the other counters see; a lost server renames it on reconnecting.
    }
  }
}

std::shared_ptr<const SessionUser> App::CurrentUser() { return session(); }

void App::ChangePassword(const std::string& oldPassword, const std::string& newPassword) {
  const auto user = requireLogin();
  validatePassword(newPassword);
  std::string hash;
  // Read from the table because the session carries no hash; the account may also be gone since
  // login.
  if (!db()->queryRow("SELECT password_hash FROM sys_user WHERE id = ?", {user->id},
                      [&](SqlRow& r) { hash = r.getColumn(0).getString(); })) {
    throw AppError("账号不存在");
  }
  if (!checkPassword(oldPassword, hash)) throw AppError("原密码错误");
  const std::string newHash = hashPassword(newPassword);
  db()->exec("UPDATE sys_user SET password_hash = ? WHERE id = ?", {newHash, user->id});
  addLog(user->username, "账号", user->username, "修改密码", "成功");
}

std::vector<User> App::ListUsers(const std::string& keyword) {
  requireAdmin();
  const std::string k = trim(keyword);
  // An empty keyword lists all accounts; "ab" becomes "%ab%" and matches anywhere in the name.
  const std::string pattern = k.empty() ? "%" : "%" + k + "%";
  std::vector<User> users;
  db()->query(
      "SELECT id, username, role, status, create_time FROM sys_user WHERE username LIKE ? "
      "ORDER BY id ASC",
      {pattern}, [&](SqlRow& r) {
        users.push_back({r.getColumn(0).getInt64(), r.getColumn(1).getString(),
                         r.getColumn(2).getString(), r.getColumn(3).getInt64(),
                         r.getColumn(4).getString()});
      });
  return users;
}

void App::CreateUser(const std::string& username, const std::string& password,
                     const std::string& role) {
  const auto user = requireAdmin();
  const std::string name = trim(username);
  validateUsername(name);
  validatePassword(password);
  if (role != "admin" && role != "user") throw AppError("角色不合法");
  // Kept out of the try below, or a hashing error would be reported as a name already taken.
  const std::string hash = hashPassword(password);
  try {
    db()->exec(
        "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
        "VALUES (?, ?, ?, 1, ?)",
        {name, hash, role, nowStr()});
  } catch (const std::exception&) {
    throw AppError("用户名已存在");
  }
  addLog(user->username, "账号", name, "新增账号，角色：" + roleLabel(role), "成功");
}

void App::SetUserStatus(int64_t id, int64_t status) {
  const auto user = requireAdmin();
  std::string name;
  if (!db()->queryRow("SELECT username FROM sys_user WHERE id = ?", {id},
                      [&](SqlRow& r) { name = r.getColumn(0).getString(); })) {
    throw AppError("账号不存在");
  }
  // Goes by the name, not the role: other administrators can be disabled, and enabling "admin" is
  // still allowed.
  if (name == "admin" && status != 1) throw AppError("admin 管理员账号不可禁用");
  db()->exec("UPDATE sys_user SET status = ? WHERE id = ?", {status, id});
  // Every value but 1 is logged as disabling, matching Login, which admits only status 1.
  addLog(user->username, "账号", name, std::string(status == 1 ? "启用" : "禁用") + "账号", "成功");
}

void App::ResetUserPassword(int64_t id, const std::string& newPassword) {
  const auto user = requireAdmin();
  validatePassword(newPassword);
  std::string name;
  if (!db()->queryRow("SELECT username FROM sys_user WHERE id = ?", {id},
                      [&](SqlRow& r) { name = r.getColumn(0).getString(); })) {
    throw AppError("账号不存在");
  }
  // Hashed after the lookup, so an unknown id doesn't cost a bcrypt run. The new hash replaces the
  // old one, so later logins need the new password.
  const std::string hash = hashPassword(newPassword);
  db()->exec("UPDATE sys_user SET password_hash = ? WHERE id = ?", {hash, id});
  addLog(user->username, "账号", name, "重置密码", "成功");
}

}  // namespace tallybarn
