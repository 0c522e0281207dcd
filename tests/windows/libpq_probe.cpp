// libpq_probe.exe: the Windows build's libpq seen from a test under Wine. It opens THREADS
// connections at once (default 1) to the server of CONNINFO, runs SQL on each and prints one
// line per connection, in order:
//   ok <TLS protocol or "plain"> <first value of the answer>
//   error <libpq's message, on one line>
// and ends with 0 when every connection answered, 1 otherwise.
//
// usage: libpq_probe CONNINFO SQL [THREADS]
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string oneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (auto& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string probe(const char* conninfo, const char* sql) {
  PGconn* conn = PQconnectdb(conninfo);
  std::string line;
  if (PQstatus(conn) != CONNECTION_OK) {
    line = "error " + oneLine(PQerrorMessage(conn));
  } else {
    const char* protocol = PQsslInUse(conn) ? PQsslAttribute(conn, "protocol") : nullptr;
    PGresult* result = PQexec(conn, sql);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      line = "error " + oneLine(PQresultErrorMessage(result));
    } else {
      line = std::string("ok ") + (protocol ? protocol : "plain") + " " +
             (PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "");
    }
    PQclear(result);
  }
  PQfinish(conn);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: libpq_probe CONNINFO SQL [THREADS]\n");
    return 2;
  }
  const int count = argc == 4 ? std::atoi(argv[3]) : 1;
  if (count < 1) return 2;
  if (!PQisthreadsafe()) {
    std::printf("error libpq was built without thread safety\n");
    return 1;
  }
  std::vector<std::string> lines(count);
  std::mutex started;  // held until every thread exists, so the connections overlap
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(started);
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        { std::lock_guard<std::mutex> go(started); }
        lines[i] = probe(argv[1], argv[2]);
      });
    }
  }
  for (auto& t : threads) t.join();
  bool allOk = true;
  for (const auto& line : lines) {
    std::printf("%s\n", line.c_str());
    allOk = allOk && line.rfind("ok ", 0) == 0;
  }
  return allOk ? 0 : 1;
}
