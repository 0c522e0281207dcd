// The tests' throwaway PostgreSQL cluster.
#include "pg_cluster.h"

#include <libpq-fe.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <process.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tallybarn::testing {
namespace fs = std::filesystem;

#ifndef _WIN32
namespace {

// Runs a private PostgreSQL server through initdb and pg_ctl and queries it through libpq. make()
// builds the folder, runs initdb, replaces the login rules, picks a port and starts the server;
// the destructor undoes this unless save() or attach() has cleared owned_. The two tools go
// through run(), which adds the namespace and user prefixes, while sql() connects on its own and
// needs a running server. Configuration changes are written first and take effect by a restart,
// with running_ telling whether one is needed. The Windows half can only attach to a server and
// talk to it over TCP.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The folder of initdb and pg_ctl: pg_config's, else Debian's.
std::string binDir() {
  // Without pg_config the answer is empty and the search below goes on. initdb is looked for as
  // well, since pg_config can be installed without the server's tools.
  std::string dir = output("pg_config --bindir 2>/dev/null");
  if (!dir.empty() && fs::exists(fs::path(dir) / "initdb")) return dir;
  for (const char* v : {"17", "16", "15", "14", "13"}) {
    const fs::path d = fs::path("/usr/lib/postgresql") / v / "bin";
    if (fs::exists(d / "initdb")) return d.string();
  }
  return "";
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed so that the server can bind the number itself. Answers 0 when either call fails.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    // The port is stored in network byte order: unconverted, 5432 would read as 14357 on a
    // little-endian machine.
    port = ntohs(addr.sin_port);
  }
  close(s);
  return port;
}

// The server refuses to run as root: its tools then run as the postgres user.
std::string asServerUser() { return geteuid() == 0 ? "runuser -u postgres -- " : ""; }

}  // namespace

std::unique_ptr<PgCluster> PgCluster::create(const fs::path& parent) {
  return make(parent, "", "127.0.0.1");
}

std::unique_ptr<PgCluster> PgCluster::createInNamespace(const std::string& netns,
                                                        const std::string& address) {
  return make({}, netns, address);
}

// owned_ starts out true, so an exception at any step here makes the destructor of `c` delete
// whatever the folder holds by then. It also stops the server if start() had already succeeded.
std::unique_ptr<PgCluster> PgCluster::make(const fs::path& parent, const std::string& netns,
                                           const std::string& address) {
  std::unique_ptr<PgCluster> c(new PgCluster());
  c->netns_ = netns;
  c->address_ = address;
  c->bin_ = binDir();
  if (c->bin_.empty()) throw std::runtime_error("PostgreSQL is not installed (no initdb found)");
  std::random_device rd;
  c->dir_ = (parent.empty() ? fs::temp_directory_path() : parent) /
            ("tallybarn-pg-" + std::to_string(rd()) + std::to_string(rd()));
  // Only the socket folder is made here, and `dir_` along with it; `data` is left for initdb to
  // create.
  fs::create_directories(c->dir_ / "sock");
  if (geteuid() == 0) {
    // The server user must reach its folder; nobody else needs to.
    if (std::system(("chown -R postgres: '" + c->dir_.string() + "'").c_str()) != 0) {
      throw std::runtime_error("cannot hand " + c->dir_.string() + " to the postgres user");
    }
  }
  fs::permissions(c->dir_, fs::perms::owner_all, fs::perm_options::replace);
  // The superuser named here is the one conninfo() logs in as. The calling shell opens initdb.log,
  // not the postgres user, and run() quotes that log when the command fails.
  c->run("'" + c->bin_ + "/initdb' -D '" + (c->dir_ / "data").string() +
         "' -U tallybarn -A trust -E UTF8 --locale=C.UTF-8 --no-sync >'" +
         (c->dir_ / "initdb.log").string() + "' 2>&1");
  // A role with a password over TCP, for the tests of a refused login; everything else trusted
  // (the server listens on 127.0.0.1 and its own socket folder only).
  {
    std::ofstream hba(c->dir_ / "data" / "pg_hba.conf", std::ios::trunc);
    // PostgreSQL applies the first rule that matches, so the tb_secret line must precede the
    // general TCP line, or any password would do. Over the socket even tb_secret gets in without
    // one.
    hba << "local all all trust\n"
           "host all tb_secret 127.0.0.1/32 scram-sha-256\n"
           "host all all 127.0.0.1/32 trust\n";
    if (!netns.empty()) hba << "host all all 10.0.0.0/8 trust\n";
  }
  // The port is chosen once and kept, so conninfo strings handed out earlier still work after a
  // stop() and start().
  c->port_ = freePort();
  c->start();
  c->sql("postgres", "CREATE ROLE tb_secret LOGIN SUPERUSER PASSWORD 'right-one'");
  return c;
}

// Reads the folder, the tools' folder and the port, one per line. A file cut short or a port that
// is no number gives null, like a missing file. The server is taken to be running without being
// asked.
std::unique_ptr<PgCluster> PgCluster::attach(const fs::path& dir) {
  std::ifstream in(dir / "cluster");
  if (!in) return nullptr;
  std::unique_ptr<PgCluster> c(new PgCluster());
  std::string folder;
  std::getline(in, folder);
  std::getline(in, c->bin_);
  in >> c->port_;
  if (!in || folder.empty()) return nullptr;
  c->dir_ = folder;
  c->owned_ = false;
  c->running_ = true;
  return c;
}

// Nothing may be thrown from here, so a failed stop is only printed and the folder is removed all
// the same.
PgCluster::~PgCluster() {
  if (!owned_) return;
  try {
    if (running_) stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stopping the test server: %s\n", e.what());
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PgCluster::save(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream out(dir / "cluster", std::ios::trunc);
  out << dir_.string() << "\n" << bin_ << "\n" << port_ << "\n";
  // From here on the destructor does nothing, so the server keeps running after this process ends.
  owned_ = false;
}

void PgCluster::destroy(const fs::path& dir) {
  auto c = attach(dir);
  if (!c) return;
  // Taking ownership is what does the work: when `c` goes out of scope, its destructor stops the
  // server and deletes the cluster's folder. `dir` itself stays, without its `cluster` file.
  c->owned_ = true;
  std::error_code ec;
  fs::remove(dir / "cluster", ec);
}

// The prefixes nest from the outside in: as root with namespace n1 the shell gets "ip netns exec
// 'n1' runuser -u postgres -- " and then the command. On failure both logs are added to the
// message; one that does not exist adds nothing.
void PgCluster::run(const std::string& command) const {
  const std::string inside = netns_.empty() ? "" : "ip netns exec '" + netns_ + "' ";
  if (std::system((inside + asServerUser() + command).c_str()) != 0) {
    std::string log;
    for (const char* name : {"initdb.log", "server.log"}) {
      std::ifstream in(dir_ / name);
      log += std::string(std::istreambuf_iterator<char>(in), {});
    }
    throw std::runtime_error("failed: " + command + "\n" + log);
  }
}

// `-w` waits up to 60 seconds for the server to be ready, so sql() can connect right afterwards.
// The double quotes are for the shell called here, the single quotes inside them for the one
// pg_ctl uses. Options passed this way outrank postgresql.conf, so addSetting() cannot change
// them.
void PgCluster::start() {
  run("'" + bin_ + "/pg_ctl' -D '" + (dir_ / "data").string() + "' -l '" +
      (dir_ / "server.log").string() + "' -w -t 60 -o \"-p " + std::to_string(port_) + " -k '" +
      (dir_ / "sock").string() + "' -c listen_addresses=" + address_ +
      " -c fsync=off -c synchronous_commit=off "
      "-c full_page_writes=off -c max_connections=200" +
      (tls_ ? " -c ssl=on -c ssl_cert_file=server.crt -c ssl_key_file=server.key" : "") +
      "\" start >/dev/null");
  running_ = true;
}

// An empty `cert` only clears tls_: copies made earlier stay in the data folder, but start() no
// longer names them. The files must be in place before the restart.
void PgCluster::setTls(const fs::path& cert, const fs::path& key) {
  tls_ = !cert.empty();
  if (tls_) {
    const fs::path data = dir_ / "data";
    fs::copy_file(cert, data / "server.crt", fs::copy_options::overwrite_existing);
    fs::copy_file(key, data / "server.key", fs::copy_options::overwrite_existing);
    // The server refuses a key others may read.
    fs::permissions(data / "server.key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    // Copies made by root belong to root, and the postgres user could not read a key with mode
    // 0600.
    if (geteuid() == 0 && std::system(("chown postgres: '" + (data / "server.crt").string() +
                                       "' '" + (data / "server.key").string() + "'")
                                          .c_str()) != 0) {
      throw std::runtime_error("cannot hand the certificate to the postgres user");
    }
  }
  if (running_) {
    stop();
    start();
  }
}

// The inner block closes the file before the restart reads it. When a setting appears twice,
// PostgreSQL takes the later line, so a second call can override the first.
void PgCluster::addSetting(const std::string& line) {
  {
    std::ofstream conf(dir_ / "data" / "postgresql.conf", std::ios::app);
    conf << line << "\n";
  }
  if (running_) {
    stop();
    start();
  }
}

// pg_ctl appends to this file, so the text reaches back over earlier restarts.
std::string PgCluster::log() const {
  std::ifstream in(dir_ / "server.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole file is replaced: the TCP rules from make(), tb_secret's included, are gone unless
// `lines` brings them back. With no TCP rule at all, PostgreSQL refuses every TCP login.
void PgCluster::setHba(const std::string& lines) {
  {
    std::ofstream hba(dir_ / "data" / "pg_hba.conf", std::ios::trunc);
    hba << "local all all trust\n" << lines;
  }
  if (running_) {
    stop();
    start();
  }
}

// Waits for the shutdown to finish, so that start() finds the port and the data folder free. When
// it throws, running_ stays true.
void PgCluster::stop() {
  run("'" + bin_ + "/pg_ctl' -D '" + (dir_ / "data").string() + "' -m fast -w stop >/dev/null");
  running_ = false;
}

// libpq takes a host that begins with a slash as a socket folder; the port is then part of the
// socket file's name.
std::string PgCluster::conninfo(const std::string& database) const {
  return "host=" + (dir_ / "sock").string() + " port=" + std::to_string(port_) +
         " user=tallybarn dbname=" + database;
}

#else
// Under Wine the tests start no server (initdb and pg_ctl are Linux programs): they reach over
// TCP the one a Linux-side ctest fixture started (tests/windows/pg_fixture.py), which saves a
// password as a fourth line.
std::unique_ptr<PgCluster> PgCluster::create(const fs::path&) {
  throw std::runtime_error("the tests start no server on Windows");
}
std::unique_ptr<PgCluster> PgCluster::createInNamespace(const std::string&, const std::string&) {
  throw std::runtime_error("the tests start no server on Windows");
}
std::unique_ptr<PgCluster> PgCluster::attach(const fs::path& dir) {
  // The fixture names a Linux folder, which Wine shows on drive Z:.
  const std::string unixPath = dir.generic_string();
  std::ifstream in((unixPath.rfind('/', 0) == 0 ? fs::path("Z:" + unixPath) : dir) / "cluster");
  if (!in) return nullptr;
  std::unique_ptr<PgCluster> c(new PgCluster());
  std::string folder;
  std::getline(in, folder);
  std::getline(in, c->bin_);
  in >> c->port_;
  // Reading the port stops before its newline. Unless that is skipped, getline would take the
  // empty rest of the line as the password.
  in.ignore(1);
  std::getline(in, c->password_);
  // The fourth line may be blank but must be there: at the end of the file getline fails and the
  // answer is null.
  if (!in || folder.empty()) return nullptr;
  c->dir_ = folder;
  c->owned_ = false;
  c->running_ = true;
  return c;
}
PgCluster::~PgCluster() = default;
void PgCluster::save(const fs::path&) {}
void PgCluster::destroy(const fs::path&) {}
void PgCluster::run(const std::string&) const {}
void PgCluster::start() { throw std::runtime_error("the tests cannot start a server on Windows"); }
void PgCluster::stop() { throw std::runtime_error("the tests cannot stop a server on Windows"); }
void PgCluster::setTls(const fs::path&, const fs::path&) {
  throw std::runtime_error("the tests cannot configure a server on Windows");
}
void PgCluster::setHba(const std::string&) {
  throw std::runtime_error("the tests cannot configure a server on Windows");
}
void PgCluster::addSetting(const std::string&) {
  throw std::runtime_error("the tests cannot configure a server on Windows");
}
std::string PgCluster::log() const { return ""; }
std::string PgCluster::conninfo(const std::string& database) const { return tcpConninfo(database); }
#endif

std::string PgCluster::tcpConninfo(const std::string& database, const std::string& user,
                                   const std::string& password) const {
  // The saved password stands in only for tallybarn and only when none was passed, so a test
  // logging in as tb_secret without a password really sends none.
  const std::string& pw = password.empty() && user == "tallybarn" ? password_ : password;
  std::string info = "host=" + address_ + " port=" + std::to_string(port_) + " user=" + user +
                     " dbname=" + database;
  if (!pw.empty()) info += " password=" + pw;
  return info;
}

// Each call has its own connection, so temporary tables and SET do not last until the next.
// Several statements in one string run as one transaction unless they say otherwise, so CREATE
// DATABASE must be sent alone. A NULL is answered as an empty string.
std::string PgCluster::sql(const std::string& database, const std::string& statements) const {
  PGconn* conn = PQconnectdb(conninfo(database).c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    // The text belongs to the connection and must be copied before PQfinish frees it.
    const std::string err = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("connecting to the test server: " + err);
  }
  PGresult* res = PQexec(conn, statements.c_str());
  const ExecStatusType status = PQresultStatus(res);
  std::string answer;
  if (status == PGRES_TUPLES_OK && PQntuples(res) > 0 && PQnfields(res) > 0) {
    answer = PQgetvalue(res, 0, 0);
  }
  const std::string err = PQresultErrorMessage(res);
  PQclear(res);
  PQfinish(conn);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error("test server refused \"" + statements + "\": " + err);
  }
  return answer;
}

std::string PgCluster::createDatabase() {
  static std::atomic<int> counter{0};
#ifdef _WIN32
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(getpid());
#endif
  // The process id keeps apart processes sharing one cluster, the counter the databases within
  // one: the second of process 4242 is t4242_2.
  const std::string name = "t" + std::to_string(pid) + "_" + std::to_string(++counter);
  sql("postgres", "CREATE DATABASE " + name + " TEMPLATE template0");
  return name;
}

void PgCluster::dropDatabase(const std::string& name) {
  // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
  sql("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

// `tried` is set before the attempt, so a failure is remembered and later calls answer null at
// once. The lock makes threads wait for the first attempt. The cluster stays owned here, so
// callers must not delete it.
PgCluster* server() {
  static std::mutex mu;
  static std::unique_ptr<PgCluster> cluster;
  static bool tried = false;
  std::lock_guard lock(mu);
  if (!tried) {
    tried = true;
    try {
      if (const char* dir = std::getenv("TALLYBARN_TEST_PG_DIR"); dir && *dir) {
        cluster = PgCluster::attach(dir);
      }
      // Also reached when the variable names a folder attach() finds no cluster in. On Windows
      // create() throws, which ends in null.
      if (!cluster) cluster = PgCluster::create();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no test server: %s\n", e.what());
      cluster = nullptr;
    }
  }
  return cluster.get();
}

}  // namespace tallybarn::testing
