// Accounts and sessions: name and password rules, bcrypt, set-up, login, logout, password
// changes and account administration, with their log rows.
#include "ops/auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app.h"
#include "platform/platform.h"
#include "test_app.h"
#include "text.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

// Drives the account operations through a TestApp: the arrow calls the operation under test, while
// the dot helpers seed accounts or read the database behind its back. The fixture is
// parameterised, and the macro below it supplies the engines. Refusals are caught by errorOf and
// compared by exact message, so the order in which an operation checks its rules is tested too. A
// login stays in the TestApp until Logout or another login, which makes the order of calls inside
// a test matter. Log rows read as operator, kind, target, detail and result.
class Accounts : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(Accounts);
using Row = std::vector<std::string>;

// Counts copies, not bytes: 21 copies of a Chinese character make 21 characters but 63 bytes in
// UTF-8. Zero or a negative n gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Values just outside each limit. Names are measured in characters after trimming, so two letters
// padded to six bytes are still too short, while passwords are measured in bytes.
TEST_P(Accounts, UserNameAndPasswordBoundaries) {
  struct Case {
    const char* name;
    std::string user, password, want;
  } cases[] = {
      {"two letters inside blanks", "  ab  ", "secret1", "用户名长度需为 3-20 个字符"},
      {"ideographic spaces are trimmed", "\u3000ab\u3000", "secret1", "用户名长度需为 3-20 个字符"},
      {"21 Chinese characters", repeat("货", 21), "secret1", "用户名长度需为 3-20 个字符"},
      {"five ASCII bytes", "alice", "12345", "密码至少 6 位"},
      {"73 bytes", "alice", std::string(73, 'a'), "密码加密失败: 密码长度超过 72 字节"},
  };
  // A new app for each case keeps a wrongly accepted account from raising the count in the next
  // one.
  for (const auto& c : cases) {
    TestApp t;
    EXPECT_EQ(errorOf([&] { t->CreateAdmin(c.user, c.password); }), c.want) << c.name;
    // A refusal must also leave the table empty, including the 73-byte password that fails only at
    // hashing.
    EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_user"), "0") << c.name;
  }
}

// Values just inside the limits, which also show the units: a name of 20 characters passes
// although it takes 60 bytes, and a password of two Chinese characters passes because it takes six
// bytes.
TEST_P(Accounts, AcceptedBoundaries) {
  struct Case {
    const char* name;
    std::string user, password;
  } cases[] = {
      {"20 Chinese characters (60 bytes)", repeat("货", 20), "secret1"},
      {"two Chinese characters as password", "\u3000alice\u3000", "密码"},
      {"72 bytes", "bob", std::string(72, 'b')},
  };
  for (const auto& c : cases) {
    TestApp t;
    t->CreateAdmin(c.user, c.password);
    const std::string stored = t.value("SELECT username FROM sys_user");
    EXPECT_EQ(stored, trim(c.user)) << c.name;
    // The name goes in untrimmed again, so Login has to trim it the same way CreateAdmin did to
    // find the row.
    EXPECT_EQ(t->Login(c.user, c.password)->username, stored) << c.name;
  }
}

// A bcrypt string is 60 characters: seven for version and cost, 22 of salt and 31 of digest. Equal
// passwords must give different strings because of the salt. A stored value that is no hash, or is
// empty, must count as a mismatch and not throw.
TEST_P(Accounts, HashIsBcrypt2aCost10WithFreshSalt) {
  const std::string a = hashPassword("secret1"), b = hashPassword("secret1");
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.substr(0, 7), "$2a$10$");
  EXPECT_NE(a, b);
  EXPECT_TRUE(checkPassword("secret1", a));
  EXPECT_FALSE(checkPassword("secret2", a));
  EXPECT_FALSE(checkPassword("secret1", "not a hash"));
  EXPECT_FALSE(checkPassword("secret1", ""));
}

TEST_P(Accounts, LoginChecksAgainst2a2bAnd2yHashes) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    // Cost 4 is the lowest bcrypt accepts and keeps the three rounds quick; bcrypt takes 16 bytes
    // of salt.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const std::string salt = platform::randomBytes(16);  // Windows has no /dev/urandom
    ASSERT_TRUE(crypt_gensalt_rn(prefix, 4, salt.data(), static_cast<int>(salt.size()), setting,
                                 sizeof setting))
        << prefix;
    // crypt_rn expects its work area zeroed before the first use, hence the braces.
    crypt_data data{};
    const std::string hash = crypt_rn("secret1", setting, &data, sizeof data);
    // Makes sure the library kept the requested variant, or the login below would test another
    // one.
    ASSERT_EQ(hash.substr(0, 4), prefix);
    TestApp t;
    // Written by SQL because CreateAdmin and CreateUser take a password, not a ready hash.
    t->db()->exec(
        "INSERT INTO sys_user (username, password_hash, role, create_time) "
        "VALUES ('alice', ?, 'user', 'x')",
        {hash});
    EXPECT_EQ(t->Login("alice", "secret1")->role, "user") << prefix;
    EXPECT_EQ(errorOf([&] { t->Login("alice", "secret2"); }), "用户名或密码错误") << prefix;
  }
}

// Set-up runs with nobody logged in, so its log row names the new account as both operator and
// target. The last two calls fix the order of the checks: a bad name is reported even when an
// account already exists.
TEST_P(Accounts, CreateAdminMakesTheFirstAccountOnly) {
  TestApp t;
  t->CreateAdmin(" owner ", "secret1");
  EXPECT_EQ(t.rows("SELECT username, role, status, create_time FROM sys_user"),
            (std::vector<Row>{{"owner", "admin", "1", "2024-03-15 10:00:00"}}));
  EXPECT_EQ(t.lastLog(), (Row{"owner", "账号", "owner", "创建初始管理员账号", "成功"}));
  EXPECT_EQ(t->CurrentUser(), nullptr) << "set-up does not log in";
  EXPECT_EQ(errorOf([&] { t->CreateAdmin("second", "secret1"); }), "管理员账号已存在，请直接登录");
  EXPECT_EQ(errorOf([&] { t->CreateAdmin("x", "secret1"); }), "用户名长度需为 3-20 个字符")
      << "the name is tested before the existing accounts";
}

// The only account is disabled and not an administrator, yet it still closes set-up: the existence
// of a row counts, not its role or status.
TEST_P(Accounts, AnyExistingAccountBlocksSetUp) {
  TestApp t;
  t.addUser("clerk", "secret1", "user", 0);
  EXPECT_EQ(errorOf([&] { t->CreateAdmin("owner", "secret1"); }), "管理员账号已存在，请直接登录");
}

// Four threads race for the first account. Their names differ, so a unique user name alone could
// not stop a second insert; the check for existing accounts and the insert have to act as one
// step.
TEST_P(Accounts, ConcurrentCreateAdminMakesExactlyOneAccount) {
  TestApp t;
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i) {
    // The async policy forces a real thread, since the default may defer the call until get(). The
    // index is captured by value because the loop changes it while threads run.
    calls.push_back(std::async(std::launch::async, [&, i] {
      try {
        t->CreateAdmin("admin" + std::to_string(i), "secret1");
        return std::string("ok");
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    }));
  }
  int ok = 0;
  for (auto& c : calls) {
    const std::string r = c.get();
    if (r == "ok") {
      ++ok;
    } else {
      // Losers must get the ordinary refusal, not a database error such as a lock or conflict.
      EXPECT_EQ(r, "管理员账号已存在，请直接登录");
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_user"), "1");
}

// An unknown name and a wrong password give the caller the same message; only the log row tells
// them apart. The disabled state is tested before the password, so a wrong password on a disabled
// account still reports the account as disabled.
TEST_P(Accounts, LoginOutcomesAndTheirLogRows) {
  TestApp t;
  t.addUser("alice", "secret1", "user", 1);
  t.addUser("frozen", "secret1", "user", 0);
  const std::string longest(72, 'p');  // the longest password bcrypt takes whole
  t.addUser("longpw", longest, "user", 1);
  struct Case {
    const char* name;
    std::string user, password, error;
    Row log;  // empty: no row
  } cases[] = {
      {"empty name", "  ", "secret1", "请输入用户名和密码", {}},
      {"empty password", "alice", "", "请输入用户名和密码", {}},
      {"unknown",
       " nobody ",
       "secret1",
       "用户名或密码错误",
       {"nobody", "登录", "nobody", "用户不存在", "失败"}},
      {"wrong password",
       "alice",
       "secret2",
       "用户名或密码错误",
       {"alice", "登录", "alice", "密码错误", "失败"}},
      {"trailing blank in password",
       "alice",
       "secret1 ",
       "用户名或密码错误",
       {"alice", "登录", "alice", "密码错误", "失败"}},
      {"disabled, wrong password",
       "frozen",
       "nope",
       "账号已被禁用，请联系管理员",
       {"frozen", "登录", "frozen", "账号已被禁用", "失败"}},
      {"name in other case",
       "Alice",
       "secret1",
       "用户名或密码错误",
       {"Alice", "登录", "Alice", "用户不存在", "失败"}},
      // bcrypt ignores what follows byte 72: these would match the stored hash if passed on.
      {"72 bytes of the password and one more",
       "longpw",
       longest + "x",
       "用户名或密码错误",
       {"longpw", "登录", "longpw", "密码错误", "失败"}},
      {"72 bytes of the password and 100 more",
       "longpw",
       longest + std::string(100, 'p'),
       "用户名或密码错误",
       {"longpw", "登录", "longpw", "密码错误", "失败"}},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, since the refusals before it may have added rows.
    const int64_t before = t.logCount();
    EXPECT_EQ(errorOf([&] { t->Login(c.user, c.password); }), c.error) << c.name;
    if (c.log.empty()) {
      EXPECT_EQ(t.logCount(), before) << c.name;
    } else {
      EXPECT_EQ(t.lastLog(), c.log) << c.name;
    }
    EXPECT_EQ(t->CurrentUser(), nullptr) << c.name;
  }
  // The same app has just refused alice several times, so this also shows that failed attempts do
  // not lock the account.
  const auto user = t->Login("  alice\u3000", "secret1");
  EXPECT_EQ(user->username, "alice");
  EXPECT_EQ(t->CurrentUser(), user);
  EXPECT_EQ(t.lastLog(), (Row{"alice", "登录", "alice", "登录成功", "成功"}));
  // Exactly 72 bytes still logs in, so the two longer cases above fail for their length and not
  // for a bad stored hash.
  EXPECT_EQ(t->Login("longpw", longest)->username, "longpw");
}

// The second login takes over directly: two success rows, no logout row for alice.
TEST_P(Accounts, SecondLoginReplacesTheSessionWithoutALogoutRow) {
  TestApp t;
  t.addUser("alice");
  t.addUser("bobby", "secret1", "admin");
  t->Login("alice", "secret1");
  t->Login("bobby", "secret1");
  EXPECT_EQ(t->CurrentUser()->username, "bobby");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE op_type = '退出'"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE detail = '登录成功'"), "2");
}

// Logging out with no session is accepted and leaves no trace. With a session, the row must carry
// the name of the user who is leaving.
TEST_P(Accounts, LogoutLogsOnlyWhenSomeoneWasLoggedIn) {
  TestApp t;
  t->Logout();
  EXPECT_EQ(t.logCount(), 0);
  t.loginUser();
  t->Logout();
  EXPECT_EQ(t.lastLog(), (Row{"clerk", "退出", "clerk", "退出登录", "成功"}));
  EXPECT_EQ(t->CurrentUser(), nullptr);
  EXPECT_EQ(t->GetBootState().user, nullptr);
}

// The checks run in a fixed order: session, minimum length of the new password, old password, then
// the 72-byte limit when hashing. Each call breaks one rule while passing those before it, except
// the first after login, which breaks two to show which wins.
TEST_P(Accounts, ChangePassword) {
  TestApp t;
  EXPECT_EQ(errorOf([&] { t->ChangePassword("secret1", "newpass1"); }), "登录已失效，请重新登录");
  t.loginUser();
  EXPECT_EQ(errorOf([&] { t->ChangePassword("wrong", "abc"); }), "密码至少 6 位")
      << "the new password is tested first";
  EXPECT_EQ(errorOf([&] { t->ChangePassword("wrong", "newpass1"); }), "原密码错误");
  EXPECT_EQ(errorOf([&] { t->ChangePassword("secret1", std::string(73, 'x')); }),
            "密码加密失败: 密码长度超过 72 字节");
  t->ChangePassword("secret1", "newpass1");
  EXPECT_EQ(t.lastLog(), (Row{"clerk", "账号", "clerk", "修改密码", "成功"}));
  EXPECT_EQ(t->CurrentUser()->username, "clerk") << "the session stays";
  EXPECT_EQ(t->Login("clerk", "newpass1")->username, "clerk");
  // Removes the account under a live session: the change must look the row up again and not rely
  // on the session's copy.
  t.app().db()->exec("DELETE FROM sys_user");
  EXPECT_EQ(errorOf([&] { t->ChangePassword("newpass1", "other12"); }), "账号不存在");
}

// bcrypt reads only 72 bytes, so the old password plus one character would match the stored hash
// if it were passed on. The unchanged hash shows the refusal came before any write.
TEST_P(Accounts, ChangePasswordRefusesAnOldPasswordPastBcryptsLength) {
  TestApp t;
  const std::string longest(72, 'p');
  t.addUser("longpw", longest, "user", 1);
  t->Login("longpw", longest);
  const std::string before =
      t.value("SELECT password_hash FROM sys_user WHERE username = 'longpw'");
  EXPECT_EQ(errorOf([&] { t->ChangePassword(longest + "x", "newpass1"); }), "原密码错误");
  EXPECT_EQ(t.value("SELECT password_hash FROM sys_user WHERE username = 'longpw'"), before);
  t->ChangePassword(longest, "newpass1");
  EXPECT_EQ(t->Login("longpw", "newpass1")->username, "longpw");
}

TEST_P(Accounts, AdministrationOfAccounts) {
  TestApp t;
  t.addUser("admin", "secret1", "user");  // an ordinary account that happens to be named admin
  t.loginAdmin();
  // Breaks the name, password and role rules together; each following call mends one, which shows
  // the order name, password, role, then uniqueness.
  EXPECT_EQ(errorOf([&] { t->CreateUser("ab", "x", "Admin"); }), "用户名长度需为 3-20 个字符");
  EXPECT_EQ(errorOf([&] { t->CreateUser("carol", "x", "Admin"); }), "密码至少 6 位");
  EXPECT_EQ(errorOf([&] { t->CreateUser("carol", "secret1", "Admin"); }), "角色不合法");
  EXPECT_EQ(errorOf([&] { t->CreateUser("admin", "secret1", "user"); }), "用户名已存在");
  // Accepted beside "admin": names are trimmed but compared with case.
  t->CreateUser(" Admin ", "secret1", "admin");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "账号", "Admin", "新增账号，角色：管理员", "成功"}));
  t->CreateUser("carol", "secret1", "user");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "账号", "carol", "新增账号，角色：普通用户", "成功"}));

  // A blank filter lists everyone in order of creation: admin, boss, Admin, carol.
  const auto all = t->ListUsers("  ");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].username, "admin");
  EXPECT_EQ(all[3].username, "carol");
  // The search ignores case, unlike the uniqueness rule, so it finds both admin and Admin.
  const auto ad = t->ListUsers("AD");
  ASSERT_EQ(ad.size(), 2u);
  EXPECT_EQ(t->ListUsers("zzz").size(), 0u);

  const int64_t adminId = all[0].id, carolId = all[3].id;
  // The protection goes by the name admin, since this account's role is only user. Enabling it is
  // still allowed.
  EXPECT_EQ(errorOf([&] { t->SetUserStatus(adminId, 0); }), "admin 管理员账号不可禁用");
  t->SetUserStatus(adminId, 1);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "账号", "admin", "启用账号", "成功"}));
  // A status of 2 is stored as given but logged as disabling.
  t->SetUserStatus(carolId, 2);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "账号", "carol", "禁用账号", "成功"}));
  EXPECT_EQ(t.value("SELECT status FROM sys_user WHERE id = ?", {carolId}), "2");
  EXPECT_EQ(errorOf([&] { t->SetUserStatus(999, 1); }), "账号不存在");

  // Both calls name a missing account; the password length is tested before the lookup.
  EXPECT_EQ(errorOf([&] { t->ResetUserPassword(999, "12345"); }), "密码至少 6 位");
  EXPECT_EQ(errorOf([&] { t->ResetUserPassword(999, "123456"); }), "账号不存在");
  t->ResetUserPassword(carolId, "fresh12");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "账号", "carol", "重置密码", "成功"}));
  EXPECT_EQ(t.value("SELECT status FROM sys_user WHERE id = ?", {carolId}), "2")
      << "a reset leaves the account disabled";
  EXPECT_EQ(errorOf([&] { t->Login("carol", "fresh12"); }), "账号已被禁用，请联系管理员");
}

// Disabling an account does not end its running session or take away its rights; it takes effect
// at the next login.
TEST_P(Accounts, SessionOutlivesChangesToItsAccount) {
  TestApp t;
  t.addUser("chief", "secret1", "admin");
  t->Login("chief", "secret1");
  const int64_t id = t->CurrentUser()->id;
  t->SetUserStatus(id, 0);  // an administrator may disable their own account
  EXPECT_EQ(t->ListUsers("").size(), 1u) << "the session goes on";
  t->Logout();
  EXPECT_EQ(errorOf([&] { t->Login("chief", "secret1"); }), "账号已被禁用，请联系管理员");
}

// CreateUser refuses the role "Admin", so the helper writes it directly. Such an account can log
// in but gets no administrator rights, because the comparison is case-sensitive.
TEST_P(Accounts, AdministratorRuleLooksAtTheExactRole) {
  TestApp t;
  t.addUser("mixed", "secret1", "Admin");
  t->Login("mixed", "secret1");
  EXPECT_EQ(errorOf([&] { t->ListUsers(""); }), "当前账号无此操作权限");
}

}  // namespace
}  // namespace tallybarn
