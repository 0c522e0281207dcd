// The server edition's figures on a throwaway PostgreSQL server over TCP 127.0.0.1: a 5-line
// sale through the harness beside its floor (the same statements in one bare libpq transaction
// plus one bare round trip of the harness), 4 counters at once on different and on the same
// goods, and the goods page, keyword search and picker at 200 000 goods beside a small shop and
// beside psql running the same query. Figures, not pass/fail.
#include <httplib.h>
#include <libpq-fe.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "bench_util.h"
#include "pg_cluster.h"

namespace {

using Json = nlohmann::json;
using tallybarn::testing::PgCluster;

// One harness process on the server database, logged in as the shop's administrator.
class Harness {
 public:
  // Starts the harness as a child process and learns from the first line of its output which port
  // to call and which token to send. The constructor returns only once that line has been read, so
  // the object can be used at once.
  Harness(const std::string& conninfo, const std::string& configDir) {
    std::filesystem::create_directories(configDir);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // From here on, whatever the child prints goes into the pipe the parent reads.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      // Both variables are set after the fork, so they change only the child. Several harnesses
      // can run side by side with their own config directories while this process's environment
      // stays as it was.
      setenv("TALLYBARN_DATABASE", conninfo.c_str(), 1);
      setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
      execl(TALLYBARN_HARNESS_PATH, TALLYBARN_HARNESS_PATH, nullptr);
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the parent, and the parent then reads an empty line and throws.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or the read below would wait forever if the
    // child died without printing a newline.
    close(out[1]);
    // Filled one byte at a time up to the newline or the end of the pipe, so a child that exits
    // early gives a short or empty line instead of a hang.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+) (\\w+)"))) {
      throw std::runtime_error("harness did not start: " + line);
    }
    client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
    client_->set_read_timeout(60);
    client_->set_default_headers({{"Authorization", "Bearer " + m[2].str()}});
  }
  // Waiting after the signal reaps the child and makes sure the process is gone before the next
  // step of the benchmark starts.
  ~Harness() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // The result, or throws the error text.
  Json call(const std::string& op, const Json& args) {
    // The operation name goes into the path and its arguments form the JSON body. The outcome is
    // read from the body's "error" or "result" key, not from the HTTP status; an empty `res` means
    // no HTTP answer came at all.
    auto res = client_->Post("/call/" + op, args.dump(), "application/json");
    if (!res) throw std::runtime_error("no answer to " + op);
    Json body = Json::parse(res->body);
    if (body.contains("error")) throw std::runtime_error(body["error"].get<std::string>());
    return body["result"];
  }

 private:
  pid_t pid_ = 0;
  std::unique_ptr<httplib::Client> client_;
};

// Builds the whole argument list: an array with one order object in it. Five goods at price 2 and
// one piece each come to 10, the total that bareSale writes as well.
Json saleOf(const std::vector<int64_t>& goods) {
  Json items = Json::array();
  for (const int64_t g : goods) items.push_back({{"goodsId", g}, {"num", 1}, {"price", 2}});
  return Json::array({{{"partnerId", 0}, {"remark", ""}, {"items", items}}});
}

// Owns one libpq connection and runs statements on it one at a time, so BEGIN and COMMIT sent
// through exec frame a real transaction.
class Bare {
 public:
  explicit Bare(const std::string& conninfo) : c_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(c_) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c_));
  }
  ~Bare() { PQfinish(c_); }
  // Returns the first column of the first row as text, or an empty string when the statement
  // yields no row. Any status other than success throws, with the SQL in front of the server's
  // message.
  std::string exec(const char* sql, std::vector<std::string> params = {}) {
    std::vector<const char*> v;
    // These pointers refer into `params`, which is this call's own copy and stays unchanged until
    // the statement has run.
    for (auto& p : params) v.push_back(p.c_str());
    PGresult* r =
        PQexecParams(c_, sql, static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0);
    const auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      // Copied before PQclear, which frees the memory the message lives in. The value returned
      // further down is copied first for the same reason.
      const std::string err = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(std::string(sql) + ": " + err);
    }
    std::string first = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return first;
  }

 private:
  PGconn* c_;
};

// The statements one 5-line sale runs, in one transaction, each its own round trip.
void bareSale(Bare& b, const std::vector<int64_t>& goods, int n) {
  // With five goods this comes to 25 statements: 20 up to the last stock update, three for the
  // log, then COMMIT and the customer lookup.
  b.exec("BEGIN");
  // Locks the five rows in id order, so two sales sharing goods take them in the same order and
  // cannot deadlock on them. `goods` must hold at least five ids; 6 to 10 become the array literal
  // {6,7,8,9,10}.
  b.exec("SELECT id FROM goods WHERE id = ANY($1::bigint[]) ORDER BY id FOR UPDATE",
         {"{" + std::to_string(goods[0]) + "," + std::to_string(goods[1]) + "," +
          std::to_string(goods[2]) + "," + std::to_string(goods[3]) + "," +
          std::to_string(goods[4]) + "}"});
  for (const int64_t g : goods) {
    b.exec("SELECT name, stock_num, status FROM goods WHERE id = $1", {std::to_string(g)});
  }
  // Held until COMMIT, so transactions taking the same key look up the last number and insert
  // their order one after another.
  b.exec("SELECT pg_advisory_xact_lock(42)");
  // The half-open range covers the numbers that start with FLOOR. Sorting by length first puts
  // FLOOR100 ahead of FLOOR99, which plain text order would not. The answer is dropped, since the
  // number inserted below comes from `n`.
  b.exec(
      "SELECT order_no FROM sale_order WHERE order_no >= $1 AND order_no < $2 ORDER BY "
      "LENGTH(order_no) DESC, order_no COLLATE \"C\" DESC LIMIT 1",
      {"FLOOR", "FLOOS"});
  // RETURNING makes the new order's id the first value of the result, which exec hands back for
  // the order lines.
  const std::string id = b.exec(
      "INSERT INTO sale_order (order_no, customer_id, total_money, remark, create_user, "
      "create_time) VALUES ($1, 0, 10, '', 'boss', '2024-03-15 10:00:00') RETURNING id",
      {"FLOOR" + std::to_string(n)});
  for (const int64_t g : goods) {
    b.exec(
        "INSERT INTO sale_order_item (order_id, goods_id, num, sale_price, subtotal) VALUES ($1, "
        "$2, 1, 2, 2)",
        {id, std::to_string(g)});
    b.exec("UPDATE goods SET stock_num = stock_num + $1 WHERE id = $2", {"-1", std::to_string(g)});
  }
  // The savepoint would let a failed log entry be undone without losing the sale; here it adds its
  // two round trips to the floor.
  b.exec("SAVEPOINT tb");
  b.exec(
      "INSERT INTO sys_log (operator, op_type, target, detail, result, create_time) VALUES "
      "('boss', '出库', $1, 'x', '成功', '2024-03-15 10:00:00')",
      {"FLOOR" + std::to_string(n)});
  b.exec("RELEASE tb");
  b.exec("COMMIT");
  b.exec("SELECT name FROM customer WHERE id = $1", {"0"});
}

// Sells from each harness for `seconds`; answers orders per second over all of them.
double throughput(std::vector<std::unique_ptr<Harness>>& hs,
                  const std::vector<std::vector<int64_t>>& goods, double seconds) {
  // Shared by all the selling threads, hence atomic.
  std::atomic<int64_t> done{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto t0 = bench::Clock::now();
  for (size_t i = 0; i < hs.size(); ++i) {
    // One thread per harness, so each client is used by a single thread; `i` is captured by value
    // because the loop goes on changing it. The goods need stock for the whole run: a refused sale
    // throws, and an exception leaving a thread ends the program.
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        hs[i]->call("CreateSale", saleOf(goods[i]));
        ++done;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Each thread finishes the sale it is in and counts it. The elapsed time is therefore taken
  // after the joins, so it covers those last sales too, and not just `seconds`.
  stop = true;
  for (auto& t : threads) t.join();
  const double s = std::chrono::duration<double>(bench::Clock::now() - t0).count();
  return static_cast<double>(done.load()) / s;
}

// The goods table must exist already. Codes are padded to six digits, so i = 42 gives SP000042,
// and the large stock keeps sales from being refused. VACUUM gets a call of its own because it
// cannot run inside a transaction block.
void seedGoods(PgCluster& c, const std::string& db, int count) {
  c.sql(db,
        "INSERT INTO goods (goods_code, name, spec, unit, cost_price, sale_price, stock_num) "
        "SELECT 'SP' || lpad(i::text, 6, '0'), '商品' || i, '规格' || (i % 97), '件', 1.5, 3, "
        "1000000 FROM generate_series(1, " +
            std::to_string(count) + ") i");
  // As autovacuum leaves a settled table: its visibility map lets a count read the index only.
  c.sql(db, "VACUUM ANALYZE goods");
}

// psql's own time for a statement (\timing), the floor of a keyword search.
double psqlMs(PgCluster& c, const std::string& db, const std::string& sql) {
  std::vector<double> times;
  for (int i = 0; i < 7; ++i) {
    // Both -c commands run in one session, so the timing switched on by the first applies to the
    // second. -X skips the user's psqlrc, which could change the output.
    const std::string out =
        bench::runTool({"psql", "-X", "-q", c.tcpConninfo(db), "-c", "\\timing on", "-c", sql});
    std::smatch m;
    // "Time: 12.345 ms" yields 12.345. A run without such a line is skipped, and if none has one
    // the function returns 0.
    if (std::regex_search(out, m, std::regex("Time: ([0-9.]+) ms"))) {
      times.push_back(std::stod(m[1]));
    }
  }
  return times.empty() ? 0 : bench::medianMs(times);
}

}  // namespace

int main() {
  auto cluster = PgCluster::create();
  const std::string work = (std::filesystem::temp_directory_path() /
                            ("tallybarn-server-bench-" + std::to_string(getpid())))
                               .string();
  // Declared before the harnesses, so it is destroyed after them: the directory goes only once the
  // processes using it have stopped.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{work};

  // ---- One sale and its floor.
  const std::string shop = cluster->createDatabase();
  const std::string tcp = cluster->tcpConninfo(shop);
  auto first = std::make_unique<Harness>(tcp, work + "/h0");
  first->call("CreateAdmin", {"boss", "secret1"});
  first->call("Login", {"boss", "secret1"});
  // Comes after the harness has started on this database, since seedGoods only inserts. Forty
  // goods cover the ids 1 to 20 used below.
  seedGoods(*cluster, shop, 40);
  std::vector<std::vector<int64_t>> goodsOf;
  for (int h = 0; h < 4; ++h) {
    std::vector<int64_t> g;
    // Counter 0 gets ids 1 to 5 and counter 3 gets 16 to 20. The sets do not overlap, so sales
    // from different counters do not wait for each other's goods rows.
    for (int i = 1; i <= 5; ++i) g.push_back(h * 5 + i);
    goodsOf.push_back(g);
  }
  std::vector<double> sale, floorTx, roundTrip;
  // Untimed sales that warm up the connection and caches before measuring starts.
  for (int i = 0; i < 30; ++i) first->call("CreateSale", saleOf(goodsOf[0]));
  {
    Bare bare(tcp);
    // The three timings alternate within one loop, so a slow spell of the machine touches them
    // alike. The bare sale uses goods 6 to 10, and `i` gives each of its orders a different
    // number.
    for (int i = 0; i < 200; ++i) {
      sale.push_back(bench::timeMs([&] { first->call("CreateSale", saleOf(goodsOf[0])); }));
      floorTx.push_back(bench::timeMs([&] { bareSale(bare, goodsOf[1], i); }));
      roundTrip.push_back(bench::timeMs([&] { first->call("GetAppInfo", Json::array()); }));
    }
  }
  const double saleMs = bench::medianMs(sale);
  // For example, a 2.0 ms transaction and a 0.3 ms round trip make a floor of 2.3 ms; a sale of
  // 2.76 ms then prints a ratio of 1.20.
  const double floorMs = bench::medianMs(floorTx) + bench::medianMs(roundTrip);
  std::printf(
      "server: 5-line sale %.3f ms; floor %.3f ms (libpq transaction %.3f + harness round "
      "trip %.3f); ratio %.2f (goal <= 1.3)\n",
      saleMs, floorMs, bench::medianMs(floorTx), bench::medianMs(roundTrip), saleMs / floorMs);

  // ---- Four counters on different goods, then on the same five.
  std::vector<std::unique_ptr<Harness>> one;
  // The running, logged-in harness is moved along rather than started again, here and into `four`
  // below; `first` is empty from now on.
  one.push_back(std::move(first));
  const double single = throughput(one, goodsOf, 3);
  std::vector<std::unique_ptr<Harness>> four;
  four.push_back(std::move(one[0]));
  for (int h = 1; h < 4; ++h) {
    four.push_back(std::make_unique<Harness>(tcp, work + "/h" + std::to_string(h)));
    four.back()->call("Login", {"boss", "secret1"});
  }
  const double parallel = throughput(four, goodsOf, 3);
  std::printf(
      "server: 1 counter %.0f sales/s, 4 counters on different goods %.0f sales/s: %.2fx "
      "(goal >= 3)\n",
      single, parallel, parallel / single);

  // Each sale takes one piece of all five goods, so the stock allows exactly 200 sales. The four
  // threads try 4 * 60 = 240, which leaves 40 to be refused.
  cluster->sql(shop, "UPDATE goods SET stock_num = 200 WHERE id <= 5");
  std::atomic<int> sold{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<std::string> numbers;
  for (int h = 0; h < 4; ++h) {
    threads.emplace_back([&, h] {
      for (int i = 0; i < 60; ++i) {
        try {
          const Json o = four[h]->call("CreateSale", saleOf(goodsOf[0]));
          // Taken only after the call has returned, so it guards the set without making the sales
          // themselves queue up.
          std::lock_guard lock(mu);
          // A set drops repeats, so a size below `sold` reveals an order number given out twice.
          numbers.insert(o["orderNo"].get<std::string>());
          ++sold;
        } catch (const std::exception& e) {
          // rfind with position 0 tests for a prefix. It separates the expected stock refusals
          // from failures that count as errors.
          if (std::string(e.what()).rfind("库存不足拦截", 0) == 0) {
            ++refused;
          } else {
            ++other;
            std::fprintf(stderr, "error seen: %s\n", e.what());
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // A negative value would mean that more was sold than was in stock.
  const std::string lowest = cluster->sql(shop, "SELECT MIN(stock_num) FROM goods WHERE id <= 5");
  std::printf(
      "server: 4 counters on the same 5 goods (stock 200): %d sold, %d refused for stock, "
      "%d other errors, %zu distinct numbers, lowest stock %s (goal: 200 sold, 0 other, "
      "200 numbers, 0)\n",
      sold.load(), refused.load(), other.load(), numbers.size(), lowest.c_str());
  // Stops the four harness processes so they do not take machine time from the measurements that
  // follow.
  four.clear();

  // ---- Goods page, keyword search and picker: 200 000 goods beside 1 000.
  struct Figures {
    double page, search, picker;
  };
  // Each size gets its own database and harness. The harness stops when the lambda returns, but
  // the database name is handed back so psql can query the same rows afterwards.
  auto measure = [&](int count, const std::string& dir) {
    const std::string db = cluster->createDatabase();
    Harness h(cluster->tcpConninfo(db), dir);
    h.call("CreateAdmin", {"boss", "secret1"});
    h.call("Login", {"boss", "secret1"});
    seedGoods(*cluster, db, count);
    auto median = [&](const std::string& op, const Json& args) {
      std::vector<double> t;
      // Three untimed calls come first, so the median of the fifteen below reflects a warmed-up
      // server.
      for (int i = 0; i < 3; ++i) h.call(op, args);
      for (int i = 0; i < 15; ++i) t.push_back(bench::timeMs([&] { h.call(op, args); }));
      return bench::medianMs(t);
    };
    const Json query = {{"keyword", ""}, {"categoryId", 0}, {"onlyWarn", false}};
    Json keyword = query;
    // The spec is i % 97, so this text matches 10 of 1000 goods and 2061 of 200000. The two
    // searches therefore differ in hits as well as in table size.
    keyword["keyword"] = "规格96";
    Figures f{median("ListGoodsPage", {query, 5, 20}), median("ListGoodsPage", {keyword, 1, 20}),
              median("SearchGoods", {"SP0001", 20})};
    return std::make_pair(f, db);
  };
  const auto [small, smallDb] = measure(1000, work + "/small");
  const auto [large, largeDb] = measure(200000, work + "/large");
  // Runs on the large database only. It has no ORDER BY or LIMIT, so psql receives every matching
  // row.
  const double psql = psqlMs(*cluster, largeDb,
                             "SELECT g.goods_code, g.id FROM goods g WHERE 1=1 AND (g.goods_code "
                             "ILIKE '%规格96%' ESCAPE '' OR g.name ILIKE '%规格96%' ESCAPE '' OR "
                             "g.spec ILIKE '%规格96%' ESCAPE '')");
  std::printf("server: goods page %.2f ms at 200000 vs %.2f ms at 1000: %.2fx (goal <= 1.5)\n",
              large.page, small.page, large.page / small.page);
  std::printf("server: picker %.2f ms at 200000 vs %.2f ms at 1000: %.2fx (goal <= 1.5)\n",
              large.picker, small.picker, large.picker / small.picker);
  std::printf(
      "server: keyword search %.2f ms at 200000 vs %.2f at 1000; psql running its query "
      "%.2f ms: %.2fx (goal <= 2)\n",
      large.search, small.search, psql, large.search / psql);
  return 0;
}
