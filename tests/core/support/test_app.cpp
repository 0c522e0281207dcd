// The shared fixture of the core tests.
#include "test_app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>

#include "ops/auth.h"
#include "platform/platform.h"

namespace tallybarn::testing {

#ifdef _WIN32
// Gives each test an App with its own storage folder, clock and dialogs, plus shortcuts into its
// database. EngineTest puts the test's parameter into a shared variable, from which a TestApp made
// afterwards takes its engine. The TestApp constructors settle the database and then meet in
// start(), which sets the environment before it creates the App. Destruction goes the other way:
// first the App, then its database, then the folder. The environment and the current engine belong
// to the whole process, so fixtures must not be set up in parallel threads.
const char* const kConfigDirVar = "APPDATA";
const int kMissingFolderError = 3;

void setEnv(const char* name, const std::optional<std::string>& value) {
  // The C runtime's copy of the environment is the one getenv reads; wide, so that Chinese
  // folder names survive.
  const std::wstring wname = platform::toPath(name).wstring();
  // On Windows an empty value removes the variable, so nothing and an empty text have the same
  // effect here.
  const std::wstring wvalue = value ? platform::toPath(*value).wstring() : L"";
  _wputenv_s(wname.c_str(), wvalue.c_str());
}
#else
const char* const kConfigDirVar = "XDG_CONFIG_HOME";
const int kMissingFolderError = ENOENT;

void setEnv(const char* name, const std::optional<std::string>& value) {
  if (value) {
    // The 1 allows an existing value to be replaced; with 0 the old one would stay.
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}
#endif

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("tallybarn-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code the removal does not throw out of the destructor; a folder that cannot be
  // removed is left behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {
Engine engineOfTest = Engine::kSqlite;
}  // namespace

Engine currentEngine() { return engineOfTest; }

// GetParam() is there already while the fixture is made, so a TestApp member of a derived
// fixture sees the engine too.
EngineTest::EngineTest() { engineOfTest = GetParam(); }
// Set back so that a plain test running next in this process does not inherit the server engine.
EngineTest::~EngineTest() { engineOfTest = Engine::kSqlite; }

void EngineTest::SetUp() {
  // The engine is checked first, so a SQLite run does not start a cluster just to ask.
  if (GetParam() == Engine::kPostgres && server() == nullptr) {
    GTEST_SKIP() << "no PostgreSQL test server here";
  }
}

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::kPostgres ? "Postgres" : "Sqlite";
}

TestApp::TestApp(const std::string& now) : TestApp(currentEngine(), now) {}

// engine_ can end up different from the engine asked for. On the server, group_concat starts from
// NULL and passes over NULLs: 'a', NULL, 'b' gives "a,b", and a group of NULLs alone gives NULL.
TestApp::TestApp(Engine engine, const std::string& now) : engine_(engine) {
  if (engine_ == Engine::kPostgres) {
    // Skipped tests still make their fixture; they get the local file.
    if (server() == nullptr) {
      engine_ = Engine::kSqlite;
    } else {
      database_ = server()->createDatabase();
      ownsDatabase_ = true;
      // The tests read lists of values with SQLite's group_concat; the server gets one too.
      server()->sql(database_,
                    "CREATE FUNCTION tb_concat(acc text, v text) RETURNS text LANGUAGE sql "
                    "IMMUTABLE AS $$ SELECT CASE WHEN v IS NULL THEN acc WHEN acc IS NULL THEN v "
                    "ELSE acc || ',' || v END $$; "
                    "CREATE AGGREGATE group_concat(text) (SFUNC = tb_concat, STYPE = text)");
    }
  }
  start(now);
}

// ownsDatabase_ stays false, so `other` alone drops the database and must outlive this object. The
// clock starts at the other's time and then moves on its own.
TestApp::TestApp(SameDatabase, TestApp& other)
    : engine_(other.engine_), database_(other.database_), conninfo_(other.conninfo_) {
  start(other->nowStr());
}

TestApp::TestApp(const OnServer& where, const std::string& now)
    : engine_(Engine::kPostgres), conninfo_(where.conninfo) {
  start(now);
}

void TestApp::start(const std::string& now) {
  clock_ = std::make_shared<SettableClock>();
  dialogs_ = std::make_shared<ScriptedDialogs>();
  setNow(now);
  setEnv(kConfigDirVar, dir_.path().string());
  // Only a database made by the constructor above arrives with a name but no conninfo; the other
  // server constructors bring theirs along.
  if (conninfo_.empty() && !database_.empty()) conninfo_ = server()->conninfo(database_);
  // Passing nothing also removes a value inherited from the surrounding shell, so a local-file
  // test does not see it.
  setEnv("TALLYBARN_DATABASE",
         conninfo_.empty() ? std::nullopt : std::optional<std::string>(conninfo_));
  app_ = std::make_unique<App>(clock_);
  struct Unset {
    // A destructor does this so that the variable is removed even when startup() throws.
    ~Unset() { setEnv("TALLYBARN_DATABASE", std::nullopt); }
  } unset;
  app_->startup(dialogs_);
}

TestApp::~TestApp() {
  // The App has to go before its database is dropped. Members are destroyed only after this body,
  // so without the reset it would still be alive then.
  app_.reset();
  if (ownsDatabase_) {
    try {
      server()->dropDatabase(database_);
    } catch (const std::exception& e) {
      // A database left behind goes with the cluster.
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
}

void TestApp::setNow(const std::string& now) {
  const auto t = parseDateTime(now);
  if (!t) throw std::invalid_argument("bad time " + now);
  clock_->set(t);
}

// An empty entry means the password was not hashed yet. The lock is held while hashing, so threads
// asking for the same password hash it once; accounts with equal passwords share one hash.
int64_t TestApp::addUser(const std::string& name, const std::string& password,
                         const std::string& role, int64_t status) {
  static std::mutex mu;
  static std::map<std::string, std::string> hashes;
  std::string hash;
  {
    std::lock_guard lock(mu);
    auto& h = hashes[password];
    if (h.empty()) h = hashPassword(password);
    hash = h;
  }
  return app_->db()->insert(
      "INSERT INTO sys_user (username, password_hash, role, status, create_time) "
      "VALUES (?, ?, ?, ?, ?)",
      {name, hash, role, status, app_->nowStr()});
}

// An existing account must have the password "secret1", and its role is left alone:
// loginAs("clerk", "admin") after loginUser() still logs in a plain user.
void TestApp::loginAs(const std::string& name, const std::string& role) {
  if (value("SELECT COUNT(*) FROM sys_user WHERE username = ?", {name}) == "0") {
    addUser(name, "secret1", role);
  }
  app_->Login(name, "secret1");
}

std::vector<std::vector<std::string>> TestApp::rows(const std::string& sql,
                                                    const SqlParams& params) {
  std::vector<std::vector<std::string>> out;
  app_->db()->query(sql, params, [&](SqlRow& r) {
    std::vector<std::string> row;
    for (int i = 0; i < r.getColumnCount(); ++i) {
      row.push_back(r.getColumn(i).isNull() ? "NULL" : r.getColumn(i).getString());
    }
    out.push_back(std::move(row));
  });
  return out;
}

// No row gives an empty text, while a NULL gives "NULL". Further rows and columns are ignored.
std::string TestApp::value(const std::string& sql, const SqlParams& params) {
  const auto r = rows(sql, params);
  if (r.empty() || r[0].empty()) return "";
  return r[0][0];
}

std::string TestApp::integrity() {
  // The query still goes through the App's connection, so a broken one shows up here.
  if (engine_ != Engine::kSqlite) return value("SELECT 'ok'");
  return value("PRAGMA integrity_check");
}

// The highest id counts as newest. An empty log gives an empty vector, so check its size before
// indexing.
std::vector<std::string> TestApp::lastLog() {
  const auto r = rows(
      "SELECT operator, op_type, target, detail, result FROM sys_log ORDER BY id DESC LIMIT 1");
  return r.empty() ? std::vector<std::string>{} : r[0];
}

int64_t TestApp::logCount() { return std::stoll(value("SELECT COUNT(*) FROM sys_log")); }

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  // Binary mode keeps Windows from changing line ends. The temporary stream closes at the end of
  // the statement, so the bytes can be read back right away.
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::vector<std::string>> rowsOf(const std::filesystem::path& file,
                                             const std::string& sql) {
  // OPEN_URI makes SQLite read "?immutable=1" as a parameter and not as part of the file name.
  // Changes still waiting in a -wal file are not seen.
  SQLite::Database db(fileUri(platform::fromPath(file)) + "?immutable=1",
                      SQLite::OPEN_READONLY | SQLite::OPEN_URI);
  SQLite::Statement q(db, sql);
  std::vector<std::vector<std::string>> out;
  while (q.executeStep()) {
    std::vector<std::string> row;
    // Unlike in rows(), a NULL comes out as an empty text here.
    for (int i = 0; i < q.getColumnCount(); ++i) row.push_back(q.getColumn(i).getString());
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::vector<std::string>> rowsOf(const std::string& file, const std::string& sql) {
  return rowsOf(platform::toPath(file), sql);
}

}  // namespace tallybarn::testing
