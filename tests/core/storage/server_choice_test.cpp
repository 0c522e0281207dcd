// The saved server choice: the form's checks, connection texts no value can add a key to,
// libpq's password file with other entries kept, and the counters' names on the server.
#include "storage/server_choice.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <map>
#include <memory>

#include "app.h"
#include "platform/platform.h"
#include "test_app.h"

namespace tallybarn {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TempDir;

// What libpq itself reads from a connection text: keyword → value, for those set.
std::map<std::string, std::string> parsed(const std::string& conninfo) {
  // libpq allocates this message itself when the text does not parse, so it has to go back through
  // PQfreemem rather than free or delete.
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> opts(
      PQconninfoParse(conninfo.c_str(), &err), PQconninfoFree);
  if (err) PQfreemem(err);
  std::map<std::string, std::string> out;
  // A text libpq rejects gives an empty map, so a later `at()` throws and fails the test instead
  // of reading a null pointer.
  if (!opts) return out;
  // The array has no length; an entry with a null keyword ends it.
  for (auto* o = opts.get(); o->keyword; ++o) {
    // libpq lists each keyword it knows and leaves `val` null where the text gave none, without
    // filling in defaults. A missing key here therefore means the text did not mention it.
    if (o->val) out[o->keyword] = o->val;
  }
  return out;
}

// With an ordinary host and password this passes `checkServerConfig`, so a test can spoil one
// field and know which check answered.
ServerConfig config(const std::string& host, const std::string& password) {
  ServerConfig c;
  c.host = host;
  c.port = 5432;
  c.database = "tallybarn";
  c.user = "tallybarn";
  c.password = password;
  c.sslMode = "require";
  return c;
}

TEST(ServerChoice, FormChecks) {
  struct Case {
    const char* name;
    ServerConfig c;
    const char* error;
  } cases[] = {
      {"blank host", config(" \u3000", "pw"), "请输入服务器地址"},
      {"port 0",
       [] {
         auto c = config("h", "pw");
         // 0 here and 65536 in the next case lie just outside the accepted range, one on each
         // side.
         c.port = 0;
         return c;
       }(),
       "端口应为 1 到 65535 之间的整数"},
      {"port too big",
       [] {
         auto c = config("h", "pw");
         c.port = 65536;
         return c;
       }(),
       "端口应为 1 到 65535 之间的整数"},
      {"blank database",
       [] {
         auto c = config("h", "pw");
         c.database = " ";
         return c;
       }(),
       "请输入数据库名"},
      {"blank user",
       [] {
         auto c = config("h", "pw");
         c.user = "";
         return c;
       }(),
       "请输入用户名"},
      {"line break in the password", config("h", "a\nb"), "密码不能包含控制字符"},
      {"unknown TLS mode",
       [] {
         auto c = config("h", "pw");
         c.sslMode = "on";
         return c;
       }(),
       "不支持的加密方式：on"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { checkServerConfig(c.c); }), c.error) << c.name;
  }
  // The trimmed values are in the returned copy, the argument stays as it was, so callers must go
  // on with the result.
  const ServerConfig ok = checkServerConfig(config(" db.shop ", " pass word "));
  EXPECT_EQ(ok.host, "db.shop");
  EXPECT_EQ(ok.password, " pass word ");  // passwords are never trimmed
}

// A value of the form quoted back in an error is cut to a readable length; the rest of the
// message stays whole.
TEST(ServerChoice, AnErrorQuotesAFormValueCutToAReadableLength) {
  testing::TestApp local(Engine::kSqlite);
  auto c = config(std::string(100000, 'h'), "pw");
  c.sslMode = "disable";
  const std::string host = errorOf([&] { local->TestServerConnection(c); });
  // The excerpt takes 103 bytes, 100 letters and a three-byte ellipsis, which leaves at most 296
  // for the rest of the message.
  EXPECT_LT(host.size(), 400u) << host.substr(0, 400);
  EXPECT_NE(host.find(std::string(100, 'h') + "…"), std::string::npos) << host.substr(0, 400);

  c = config("h", "pw");
  c.sslMode = std::string(100000, 'x');
  EXPECT_EQ(errorOf([&] { checkServerConfig(c); }),
            "不支持的加密方式：" + std::string(20, 'x') + "…");

  // The long word has no "=" after it, so libpq cannot parse the text and its complaint may repeat
  // the word.
  testing::setEnv("TALLYBARN_DATABASE", "host=h " + std::string(100000, 'h'));
  const std::string env =
      errorOf([&] { describeConninfo(platform::envVar("TALLYBARN_DATABASE")); });
  // The environment belongs to the whole process; left set, the variable would reach the tests
  // that run later.
  testing::setEnv("TALLYBARN_DATABASE", std::nullopt);
  EXPECT_LT(env.size(), 400u) << env.substr(0, 400);
}

TEST(ServerChoice, NoValueCanAddAKeyToTheConnectionText) {
  // Unescaped, the quote after `h` would end the host value and the rest would be read as a second
  // `dbname`. The password tries the same with `sslmode` and adds a backslash, libpq's own escape
  // character.
  const ServerConfig c = config("h' dbname='evil", "p'w\\d sslmode=disable");
  const auto keys = parsed(serverConninfo(c, true, "/x/pg pass.conf", "tallybarn/pc/"));
  EXPECT_EQ(keys.at("host"), "h' dbname='evil");
  EXPECT_EQ(keys.at("dbname"), "tallybarn");
  EXPECT_EQ(keys.at("password"), "p'w\\d sslmode=disable");
  EXPECT_EQ(keys.at("sslmode"), "require");
  EXPECT_EQ(keys.at("passfile"), "/x/pg pass.conf");
  EXPECT_EQ(keys.at("application_name"), "tallybarn/pc/");
  // Without the form's password, libpq reads the password file.
  EXPECT_EQ(parsed(serverConninfo(c, false, "/p", "")).count("password"), 0u);
}

TEST(ServerChoice, ApplicationNameOverridesWhatTheEnvironmentGave) {
  for (const std::string info :
       {"postgresql://u@h/db", "postgresql://u@h/db?sslmode=require&application_name=x",
        "host=h dbname=db application_name=x"}) {
    // The new name must win over an `application_name` already present, in the URL form and in the
    // keyword form alike, and its slashes and Chinese characters must come through both.
    EXPECT_EQ(parsed(withApplicationName(info, "tallybarn/收银台/李")).at("application_name"),
              "tallybarn/收银台/李")
        << info;
  }
  const ServerConfig described =
      describeConninfo("postgresql://tb@192.168.1.10:6543/shop?sslmode=verify-full");
  EXPECT_EQ(serverLabel(described), "192.168.1.10:6543/shop");
  EXPECT_EQ(described.user, "tb");
  EXPECT_EQ(described.sslMode, "verify-full");
  EXPECT_EQ(errorOf([] {
              describeConninfo("host='unclosed");
            }).rfind("TALLYBARN_DATABASE 不是有效的连接串：", 0),
            0u);
}

TEST(ServerChoice, CounterNamesSurviveTheServersAsciiField) {
  const std::string name = counterApplicationName("前台-PC", "收银员/小李");
  // Read as unsigned, because where char is signed a byte of 0x80 or more would be negative and
  // pass the comparison.
  for (unsigned char ch : name) EXPECT_LT(ch, 0x80) << name;
  const auto back = parseCounterApplicationName(name);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->host, "前台-PC");
  // The slash inside the user name must not be taken for a separator between the parts.
  EXPECT_EQ(back->user, "收银员/小李");
  // Cut at the server's 63 bytes inside an escape: the broken tail is dropped, not shown.
  const auto cut = parseCounterApplicationName(name.substr(0, name.size() - 2));
  ASSERT_TRUE(cut);
  // The host stands before the user in the name, so a cut at the end costs only part of the user.
  EXPECT_EQ(cut->host, "前台-PC");
  EXPECT_FALSE(parseCounterApplicationName("psql"));
}

TEST(ServerChoice, PasswordFileKeepsOtherEntriesAndForgetsOnlyItsOwn) {
  TempDir dir;
  const std::string folder = dir.path().string();
  // A line the user keeps for another server (and one for the same server, older password).
  testing::writeFile(passFilePath(folder),
                     "other:5432:*:admin:keep\\:me\ndb\\:1:5432:tallybarn:tallybarn:old\n");
  // The colon separates fields in the password file and the backslash escapes, so both must be
  // written with a backslash before them: `db:1` becomes `db\:1`.
  ServerConfig c = config("db:1", "new:pass\\word");
  // Host, port, database and user match the second line, so its password is replaced in place and
  // no second entry is added.
  saveServerChoice(folder, c);
  EXPECT_EQ(testing::readFile(passFilePath(folder)),
            "other:5432:*:admin:keep\\:me\ndb\\:1:5432:tallybarn:tallybarn:new\\:pass\\\\word\n");
#ifndef _WIN32
  // On Unix libpq ignores a password file that group or others can access, so wider permissions
  // would make the saved password useless.
  EXPECT_EQ(fs::status(passFilePath(folder)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  const auto loaded = loadServerChoice(folder);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->host, "db:1");
  EXPECT_EQ(loaded->sslMode, "require");
  // The loaded choice comes without its password; at connection time libpq finds it in the
  // password file.
  EXPECT_EQ(loaded->password, "");

  forgetServerChoice(folder);
  EXPECT_FALSE(loadServerChoice(folder));
  EXPECT_EQ(testing::readFile(passFilePath(folder)), "other:5432:*:admin:keep\\:me\n");

  // A damaged file is reported as an error, unlike an absent one, which just means that no server
  // was chosen.
  testing::writeFile(serverChoicePath(folder), "{not json");
  EXPECT_EQ(errorOf([&] { loadServerChoice(folder); }),
            "服务器设置文件已损坏：" + serverChoicePath(folder));
}

}  // namespace
}  // namespace tallybarn
