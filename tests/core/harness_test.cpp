// The harness binary end to end: the ready line, the token, a call over HTTP, the scripted
// dialogs and clock, and a clean stop on SIGTERM.
// It starts the harness with fork and exec; the Windows harness is driven from Linux instead,
// by tests/windows/harness_check.py.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "records.h"
#include "test_app.h"

namespace tallybarn {
namespace {

class Harness {
 public:
  // On the local file in configDir, or on the server `database` names (a libpq conninfo).
  explicit Harness(const std::string& configDir, const std::string& database = "") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
      if (database.empty()) {
        unsetenv("TALLYBARN_DATABASE");
      } else {
        setenv("TALLYBARN_DATABASE", database.c_str(), 1);
      }
      execl(TALLYBARN_HARNESS_PATH, TALLYBARN_HARNESS_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    stdout_ = fdopen(out[0], "r");
    char line[512] = {};
    if (!fgets(line, sizeof line, stdout_)) throw std::runtime_error("no ready line");
    std::istringstream words(line);
    words >> marker_ >> url_ >> token_;
  }
  ~Harness() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_) fclose(stdout_);
  }
  // SIGTERM, then the exit status.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string marker_, url_, token_;

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
};

TEST(Harness, ServesTheBridgeBehindItsToken) {
  testing::TempDir dir;
  Harness h(dir.path().string());
  ASSERT_EQ(h.marker_, "TALLYBARN_HARNESS");
  ASSERT_EQ(h.url_.rfind("http://127.0.0.1:", 0), 0u);
  ASSERT_EQ(h.token_.size(), 32u);

  httplib::Client client(h.url_);
  const httplib::Headers auth = {{"Authorization", "Bearer " + h.token_}};
  auto post = [&](const std::string& path, const std::string& body) {
    auto r = client.Post(path, auth, body, "application/json");
    EXPECT_TRUE(r);
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  };

  auto noToken = client.Post("/call/GetBootState", "[]", "application/json");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 401);
  auto wrongToken = client.Post("/call/GetBootState", {{"Authorization", "Bearer nope"}}, "[]",
                                "application/json");
  ASSERT_TRUE(wrongToken);
  EXPECT_EQ(wrongToken->status, 401);

  // Another host name pointing at 127.0.0.1 (DNS rebinding) gets neither the page nor a call.
  auto rebound = client.Get("/", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);

  EXPECT_EQ(post("/call/CreateAdmin", R"(["owner", "secret1"])"),
            std::make_pair(200, std::string(R"({"result":null})")));
  EXPECT_EQ(post("/call/Login", R"(["owner", "wrong12"])"),
            std::make_pair(200, std::string(R"({"error":"用户名或密码错误"})")));
  EXPECT_EQ(post("/call/NoSuchOperation", "[]").first, 404);

  EXPECT_EQ(post("/clock", R"({"now": "2030-01-02 03:04:05"})").first, 200);
  EXPECT_EQ(post("/clock", R"({"now": "tomorrow"})").first, 400);
  post("/call/Login", R"(["owner", "secret1"])");
  const auto logs = Json::parse(post("/call/ListLogs", R"([{"opType": "登录"}])").second);
  EXPECT_EQ(logs["result"][0]["createTime"], "2030-01-02 03:04:05");
  EXPECT_EQ(logs["result"][0]["detail"], "登录成功");

  // A queued cancel answers the next dialog; the dialog is recorded.
  EXPECT_EQ(post("/dialog", R"({"answer": ""})").first, 200);
  EXPECT_EQ(post("/call/BackupDatabase", "[]").second, R"({"result":""})");
  auto shown = client.Get("/dialog", auth);
  ASSERT_TRUE(shown);
  const auto dialogs = Json::parse(shown->body);
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["kind"], "save");
  EXPECT_EQ(dialogs[0]["title"], "备份数据库");

  auto page = client.Get("/inventory");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("window, 'tallybarn'"), std::string::npos)
      << "deep links answer index.html with the binding";

  const int status = h.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// TALLYBARN_DATABASE puts the harness on that server with no screen: a second counter started
// on the same database finds the first one's account and goes straight to login.
TEST(Harness, CountersNamedToOneServerShareIt) {
  if (testing::server() == nullptr) GTEST_SKIP() << "no PostgreSQL test server here";
  const std::string db = testing::server()->createDatabase();
  testing::TempDir one, two;
  const std::string conninfo = testing::server()->conninfo(db);
  auto call = [](Harness& h, const std::string& op, const std::string& body) {
    httplib::Client client(h.url_);
    auto r = client.Post("/call/" + op, {{"Authorization", "Bearer " + h.token_}}, body,
                         "application/json");
    return r ? r->body : std::string();
  };
  {
    Harness first(one.path().string(), conninfo);
    EXPECT_EQ(call(first, "CreateAdmin", R"(["owner", "secret1"])"), R"({"result":null})");
    Harness second(two.path().string(), conninfo);
    EXPECT_EQ(Json::parse(call(second, "GetBootState", "[]"))["result"]["hasUser"], true);
    EXPECT_EQ(Json::parse(call(second, "Login", R"(["owner", "secret1"])"))["result"]["username"],
              "owner");
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
  }
  // Neither left a local file behind: the data is on the server.
  EXPECT_FALSE(std::filesystem::exists(one.path() / "tallybarn" / "tallybarn.db"));
  testing::server()->dropDatabase(db);
}

}  // namespace
}  // namespace tallybarn
#endif
