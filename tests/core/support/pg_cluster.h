// A throwaway PostgreSQL cluster for the tests: initdb in a temporary folder, the server on a
// free port of 127.0.0.1 and a private socket folder, fsync off; removed again afterwards. Run
// as the `postgres` user when the tests run as root (the server refuses root). No test touches a
// server it did not start.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tallybarn::testing {

class PgCluster {
 public:
  // Makes and starts a new cluster in a fresh folder under `parent` (the system's temporary
  // folder when empty). Throws std::runtime_error with the tool's output when it cannot.
  static std::unique_ptr<PgCluster> create(const std::filesystem::path& parent = {});
  // The same, the server run inside the network namespace `netns` and listening on `address`
  // there (its socket folder still reachable from here), trusting TCP logins from 10.0.0.0/8.
  static std::unique_ptr<PgCluster> createInNamespace(const std::string& netns,
                                                      const std::string& address);
  // A cluster another process made with create() and saved with save(): not removed by this
  // object. Null when `dir` holds none.
  static std::unique_ptr<PgCluster> attach(const std::filesystem::path& dir);

  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  // Writes what attach() reads into `dir`; the cluster then outlives this object, until
  // `destroy(dir)`.
  void save(const std::filesystem::path& dir);
  // Stops and removes the cluster saved in `dir`; nothing when there is none.
  static void destroy(const std::filesystem::path& dir);

  // conninfo of `database` over the private socket, as the superuser (no password).
  std::string conninfo(const std::string& database) const;
  // conninfo over TCP 127.0.0.1.
  std::string tcpConninfo(const std::string& database, const std::string& user = "tallybarn",
                          const std::string& password = "") const;
  int port() const { return port_; }

  // A new empty database with a name of its own; answers the name.
  std::string createDatabase();
  void dropDatabase(const std::string& name);
  // Runs statements as the superuser on `database` (simple protocol, several allowed); answers
  // the first column of the first row of the last result, empty when none. Throws on failure.
  std::string sql(const std::string& database, const std::string& statements) const;

  // Stops the server (fast: open sessions are ended) and starts it again on the same port.
  void stop();
  void start();

  // TLS with this certificate and key (copied into the cluster), or off when both are empty;
  // the server is restarted when it runs.
  void setTls(const std::filesystem::path& cert, const std::filesystem::path& key);
  // The lines of pg_hba.conf after the socket's trust line (which sql() needs); the server is
  // restarted when it runs.
  void setHba(const std::string& lines);
  // Appends a line to postgresql.conf; the server is restarted when it runs.
  void addSetting(const std::string& line);
  // What the server has written to its log so far.
  std::string log() const;

 private:
  PgCluster() = default;
  void run(const std::string& command) const;

  static std::unique_ptr<PgCluster> make(const std::filesystem::path& parent,
                                         const std::string& netns, const std::string& address);

  std::filesystem::path dir_;
  std::string netns_;                  // empty: this process's own network
  std::string address_ = "127.0.0.1";  // where the server listens for TCP
  std::string bin_;
  int port_ = 0;
  std::string password_;  // of the user tallybarn over TCP, when the server asks for one
  bool owned_ = true;
  bool running_ = false;
  bool tls_ = false;
};

// The cluster of this test process: the one a ctest fixture started (TALLYBARN_TEST_PG_DIR),
// else one started on first use and removed when the process ends. Null when no server can be
// had here (no PostgreSQL installed, or Windows).
PgCluster* server();

}  // namespace tallybarn::testing
