// A real App on a real SQLite file in a fresh temporary storage folder, with a settable clock
// and scripted dialogs, for the core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.h"
#include "pg_cluster.h"
#include "scripted_dialogs.h"

namespace tallybarn::testing {

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The variable naming the user's configuration folder: XDG_CONFIG_HOME on Linux, APPDATA on
// Windows.
extern const char* const kConfigDirVar;

// The system's error code for a path through a folder that does not exist: ENOENT on Linux,
// ERROR_PATH_NOT_FOUND on Windows.
extern const int kMissingFolderError;

// Sets an environment variable to a UTF-8 value, or removes it given nothing.
void setEnv(const char* name, const std::optional<std::string>& value);

// The engine a TestApp made without naming one uses: the parameter of the running EngineTest,
// else the local file.
Engine currentEngine();

// A suite whose tests run once on each engine: derive the suite's fixture from it, write its
// tests with TEST_P and name the suite once in TALLYBARN_BOTH_ENGINES. On the server a test
// is skipped where no test server can be had (Windows).
class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  EngineTest();
  ~EngineTest() override;
  void SetUp() override;
};

std::string engineName(const ::testing::TestParamInfo<Engine>& info);

#define TALLYBARN_BOTH_ENGINES(Suite)                                                           \
  INSTANTIATE_TEST_SUITE_P(                                                                     \
      , Suite, ::testing::Values(::tallybarn::Engine::kSqlite, ::tallybarn::Engine::kPostgres), \
      ::tallybarn::testing::engineName)

// Points kConfigDirVar at a fresh folder and starts an App on it: on the local file in that
// folder, or on a fresh database of the test server.
class TestApp {
 public:
  // Fixed at 2024-03-15 10:00:00 unless told otherwise.
  explicit TestApp(const std::string& now = "2024-03-15 10:00:00");
  explicit TestApp(Engine engine, const std::string& now = "2024-03-15 10:00:00");
  // Another counter on the same database as `other` (a server database), with its own storage
  // folder and clock.
  struct SameDatabase {};
  TestApp(SameDatabase, TestApp& other);
  // A counter on the server database `conninfo` names (a cluster of the test's own).
  struct OnServer {
    std::string conninfo;
  };
  explicit TestApp(const OnServer& where, const std::string& now = "2024-03-15 10:00:00");
  ~TestApp();

  Engine engine() const { return engine_; }
  // The server database's name; empty on the local file.
  const std::string& database() const { return database_; }

  App& app() { return *app_; }
  App* operator->() { return app_.get(); }
  SettableClock& clock() { return *clock_; }
  ScriptedDialogs& dialogs() { return *dialogs_; }
  const std::filesystem::path& configDir() const { return dir_.path(); }
  void setNow(const std::string& now);

  // Inserts an account directly (bcrypt hashes are cached per password, so tests stay fast).
  int64_t addUser(const std::string& name, const std::string& password = "secret1",
                  const std::string& role = "user", int64_t status = 1);
  // Adds the account when missing and logs in as it.
  void loginAs(const std::string& name, const std::string& role);
  void loginAdmin() { loginAs("boss", "admin"); }
  void loginUser() { loginAs("clerk", "user"); }

  // Runs a query and answers every row as texts (NULL as "NULL").
  std::vector<std::vector<std::string>> rows(const std::string& sql, const SqlParams& params = {});
  // The single value of a one-row, one-column query, as text.
  std::string value(const std::string& sql, const SqlParams& params = {});
  // The database's own check of its storage: SQLite's integrity_check of the file ("ok"); "ok"
  // on a server, whose storage is the server's own concern.
  std::string integrity();
  // The newest log row as {operator, op_type, target, detail, result}.
  std::vector<std::string> lastLog();
  int64_t logCount();

 private:
  void start(const std::string& now);

  Engine engine_;
  std::string database_;
  std::string conninfo_;
  bool ownsDatabase_ = false;
  TempDir dir_;
  std::shared_ptr<SettableClock> clock_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<App> app_;
};

// Whole-file helpers for tests that write fixtures and read results byte for byte.
void writeFile(const std::filesystem::path& p, const std::string& bytes);
std::string readFile(const std::filesystem::path& p);

// Every row of a query, as texts, on a database file opened on its own: read-only and
// immutable, so it sees only what the file itself holds and leaves no companion files.
std::vector<std::vector<std::string>> rowsOf(const std::filesystem::path& file,
                                             const std::string& sql);
// The same for a UTF-8 path, as the core spells paths.
std::vector<std::vector<std::string>> rowsOf(const std::string& file, const std::string& sql);

// The message of the AppError (or any exception) that fn throws; fails the test when fn
// throws nothing.
template <typename F>
std::string errorOf(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "expected an error, none was thrown";
  return "";
}

}  // namespace tallybarn::testing
