// Several counters on one PostgreSQL server: the races SQLite's single writer never let happen
// (the last unit, the day's next number, a partner deleted while an order names it), a server
// stopped mid-order, the connection failures, and databases the program must refuse untouched.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#ifdef __linux__
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "storage/schema.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::server;
using testing::TestApp;

// A connection of its own that holds locks while a counter runs into them.
class Holder {
 public:
  explicit Holder(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    EXPECT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }
  ~Holder() { PQfinish(conn_); }
  void exec(const std::string& sql) {
    PGresult* res = PQexec(conn_, sql.c_str());
    const ExecStatusType st = PQresultStatus(res);
    EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK)
        << sql << ": " << PQresultErrorMessage(res);
    PQclear(res);
  }

 private:
  PGconn* conn_;
};

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    if (server() == nullptr) GTEST_SKIP() << "no PostgreSQL test server here";
  }

  // Waits until `n` sessions of the database wait for a lock (or gives up after 10 s).
  static bool waitForLockWaiters(TestApp& t, int n) {
    for (int i = 0; i < 1000; ++i) {
      const std::string waiting = server()->sql(
          t.database(),
          "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND "
          "wait_event_type = 'Lock'");
      if (std::stoi(waiting) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static int64_t insertGoods(TestApp& t, const std::string& code, double stock) {
    return t->db()->insert("INSERT INTO goods (goods_code, name, stock_num) VALUES (?, ?, ?)",
                           {code, "可乐" + code, stock});
  }

  static OrderInput sale(int64_t goods, double num, int64_t partner = 0) {
    OrderItem it;
    it.goodsId = goods;
    it.num = num;
    it.price = 2;
    return {partner, "", {it}};
  }

  // The message of fn's error, or "" when it succeeded.
  template <typename F>
  static std::future<std::string> later(F fn) {
    return std::async(std::launch::async, [fn] {
      try {
        fn();
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  }
};

// Both counters read the last unit while a third session holds its row: without the row lock
// each would see stock 1, both would sell it, and the stock would end at -1.
TEST_F(Server, TwoCountersSellingTheLastUnitSellItOnce) {
  TestApp a(Engine::kPostgres);
  TestApp b(TestApp::SameDatabase{}, a);
  const int64_t g = insertGoods(a, "A1", 1);
  a.loginUser();
  b.loginUser();
  Holder holder(server()->conninfo(a.database()));
  holder.exec("BEGIN");
  holder.exec("SELECT id FROM goods FOR UPDATE");
  auto first = later([&] { a->CreateSale(sale(g, 1)); });
  auto second = later([&] { b->CreateSale(sale(g, 1)); });
  ASSERT_TRUE(waitForLockWaiters(a, 2));
  holder.exec("COMMIT");
  std::vector<std::string> results{first.get(), second.get()};
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results,
            (std::vector<std::string>{"", "库存不足拦截：商品【可乐A1】当前库存 0，本次出库 1"}));
  EXPECT_EQ(a.value("SELECT stock_num FROM goods"), "0.0");
  EXPECT_EQ(a.value("SELECT COUNT(*) FROM sale_order"), "1");
}

// Two sales of different goods draw the day's number while inserts wait on the order table:
// without the number's lock both would draw 001 and the second would fail on the unique number.
TEST_F(Server, TwoCountersDrawTheDaysNumbersOneAfterTheOther) {
  TestApp a(Engine::kPostgres);
  TestApp b(TestApp::SameDatabase{}, a);
  const int64_t g1 = insertGoods(a, "A1", 10);
  const int64_t g2 = insertGoods(a, "A2", 10);
  a.loginUser();
  b.loginUser();
  Holder holder(server()->conninfo(a.database()));
  holder.exec("BEGIN");
  holder.exec("LOCK TABLE sale_order IN EXCLUSIVE MODE");
  auto first = later([&] { a->CreateSale(sale(g1, 1)); });
  auto second = later([&] { b->CreateSale(sale(g2, 1)); });
  ASSERT_TRUE(waitForLockWaiters(a, 2));
  holder.exec("COMMIT");
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(second.get(), "");
  EXPECT_EQ(a.rows("SELECT order_no FROM sale_order ORDER BY order_no"),
            (std::vector<std::vector<std::string>>{{"CK20240315001"}, {"CK20240315002"}}));
}

// An order for the customer is being saved (held before its insert) while another counter
// deletes the customer: the delete must wait, see the order and refuse, not leave an order that
// names no customer.
TEST_F(Server, DeletingACustomerWhileAnOrderForItIsSavedIsRefused) {
  TestApp a(Engine::kPostgres);
  TestApp b(TestApp::SameDatabase{}, a);
  const int64_t g = insertGoods(a, "A1", 10);
  const int64_t c = a->db()->insert("INSERT INTO customer (name) VALUES ('老王')");
  a.loginUser();
  b.loginAdmin();
  Holder holder(server()->conninfo(a.database()));
  holder.exec("BEGIN");
  holder.exec("LOCK TABLE sale_order IN EXCLUSIVE MODE");
  auto order = later([&] { a->CreateSale(sale(g, 1, c)); });
  ASSERT_TRUE(waitForLockWaiters(a, 1));
  auto deletion = later([&] { b->DeletePartner("customer", c); });
  // The deletion waits for the order's hold on the customer (when it does not, it is done).
  waitForLockWaiters(a, 2);
  holder.exec("COMMIT");
  EXPECT_EQ(order.get(), "");
  EXPECT_EQ(deletion.get(), "该档案已有 1 张单据，不能删除");
  EXPECT_EQ(a.value("SELECT name FROM customer WHERE id = ?", {c}), "老王");
}

// Another counter deletes the partner (category) while a document (goods) naming it is saved,
// each way round, forced by a session holding the row: deleted first, the save must then be
// refused, not store a document for nobody; used first, the delete must see it and refuse.
TEST_F(Server, DeleteAndUseOfOnePartnerOrCategoryNeverLeaveADocumentForNobody) {
  const struct Case {
    const char* name;
    const char* table;
    // The use as the holding session makes it: the row held shared, then what points at it.
    const char* use;
    const char* refusedUse;
    const char* refusedDelete;
  } cases[] = {
      {"customer", "customer",
       "INSERT INTO sale_order (order_no, customer_id, total_money, create_user, create_time) "
       "VALUES ('CK-held', $1, 0, 'x', '2024-03-15 09:00:00')",
       "客户不存在或已被删除", "该档案已有 1 张单据，不能删除"},
      {"supplier", "supplier",
       "INSERT INTO purchase_order (order_no, supplier_id, total_money, create_user, "
       "create_time) VALUES ('RK-held', $1, 0, 'x', '2024-03-15 09:00:00')",
       "供应商不存在或已被删除", "该档案已有 1 张单据，不能删除"},
      {"category", "goods_category",
       "INSERT INTO goods (goods_code, name, category_id) VALUES ('HELD', '占用', $1)",
       "分类不存在或已被删除", "该分类下还有商品，不能删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp a(Engine::kPostgres);
    TestApp b(TestApp::SameDatabase{}, a);
    const int64_t g = insertGoods(a, "A1", 10);
    a.loginAdmin();
    b.loginAdmin();
    auto add = [&](const std::string& name) {
      return a->db()->insert(std::string("INSERT INTO ") + c.table + " (name) VALUES (?)", {name});
    };
    auto use = [&](int64_t id) {
      if (std::string(c.name) == "category") {
        Goods goods;
        goods.goodsCode = "NEW";
        goods.name = "新品";
        goods.categoryId = id;
        a->SaveGoods(goods);
      } else if (std::string(c.name) == "customer") {
        a->CreateSale(sale(g, 1, id));
      } else {
        a->CreatePurchase(sale(g, 1, id));
      }
    };
    auto remove = [&](TestApp& t, int64_t id) {
      if (std::string(c.name) == "category") {
        t->DeleteCategory(id);
      } else {
        t->DeletePartner(c.name, id);
      }
    };
    const std::string counts =
        "SELECT (SELECT COUNT(*) FROM sale_order) || '/' || (SELECT COUNT(*) FROM "
        "purchase_order) || '/' || (SELECT COUNT(*) FROM goods)";

    // Deleted first: the delete holds the row when the save comes for it.
    const int64_t first = add("先删");
    const std::string before = a.value(counts);
    Holder deleting(server()->conninfo(a.database()));
    deleting.exec("BEGIN");
    deleting.exec(std::string("DELETE FROM ") + c.table + " WHERE id = " + std::to_string(first));
    auto refused = later([&] { use(first); });
    ASSERT_TRUE(waitForLockWaiters(a, 1));
    deleting.exec("COMMIT");
    EXPECT_EQ(refused.get(), c.refusedUse);
    EXPECT_EQ(a.value(counts), before);
    EXPECT_EQ(a.value("SELECT stock_num FROM goods WHERE id = ?", {g}), "10.0");

    // Used first: a save holds the row shared when the delete comes for it.
    const int64_t second = add("先用");
    Holder using_(server()->conninfo(a.database()));
    using_.exec("BEGIN");
    using_.exec(std::string("SELECT id FROM ") + c.table + " WHERE id = " + std::to_string(second) +
                " FOR SHARE");
    std::string insert = c.use;
    insert.replace(insert.find("$1"), 2, std::to_string(second));
    using_.exec(insert);
    auto deletion = later([&] { remove(b, second); });
    ASSERT_TRUE(waitForLockWaiters(a, 1));
    using_.exec("COMMIT");
    EXPECT_EQ(deletion.get(), c.refusedDelete);
    EXPECT_EQ(a.value(std::string("SELECT name FROM ") + c.table + " WHERE id = ?", {second}),
              "先用");
  }
}

// The goods import names categories by name: one another counter deletes while the import
// runs is made again by that name, and no imported goods is left pointing at the deleted one.
TEST_F(Server, AnImportNamingACategoryDeletedMeanwhileMakesItAgain) {
  TestApp a(Engine::kPostgres);
  a.loginAdmin();
  const int64_t drinks = a->SaveCategory(0, "饮料", 1);
  testing::TempDir out;
  testing::writeFile(out.path() / "in.csv", "A1,可乐,,,1,2,0,饮料,\n");
  Holder deleting(server()->conninfo(a.database()));
  deleting.exec("BEGIN");
  deleting.exec("DELETE FROM goods_category WHERE id = " + std::to_string(drinks));
  a.dialogs().queueAnswer((out.path() / "in.csv").string());
  auto imported = std::async(std::launch::async, [&] { return a->ImportGoodsCSV(); });
  // The import waits for the deletion's hold on the category (when it does not, it is done).
  waitForLockWaiters(a, 1);
  deleting.exec("COMMIT");
  EXPECT_EQ(imported.get().success, 1);
  EXPECT_EQ(a.rows("SELECT c.name FROM goods g LEFT JOIN goods_category c ON c.id = g.category_id"),
            (std::vector<std::vector<std::string>>{{"饮料"}}));
  EXPECT_NE(a.value("SELECT category_id FROM goods"), std::to_string(drinks));
}

// The server stops while a sale waits inside its transaction: the sale fails with the server's
// text and leaves nothing; once the server is back, the next calls work without a restart.
TEST_F(Server, ServerStoppedMidOrderLeavesNothingAndTheNextCallReconnects) {
  // A cluster of its own: stopping the shared one would fail the tests beside this one.
  auto cluster = testing::PgCluster::create();
  const std::string db = cluster->createDatabase();
  TestApp a(TestApp::OnServer{cluster->conninfo(db)});
  const int64_t g = insertGoods(a, "A1", 10);
  a.loginUser();
  Holder holder(cluster->conninfo(db));
  holder.exec("BEGIN");
  holder.exec("SELECT id FROM goods FOR UPDATE");
  auto order = later([&] { a->CreateSale(sale(g, 1)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cluster->stop();
  EXPECT_EQ(order.get().rfind("无法连接数据库服务器：", 0), 0u);
  EXPECT_EQ(errorOf([&] { a->ListSales({}); }).rfind("无法连接数据库服务器：", 0), 0u);
  cluster->start();
  EXPECT_TRUE(a->ListSales({}).empty());
  EXPECT_EQ(a.value("SELECT stock_num FROM goods"), "10.0");
  EXPECT_EQ(a->CreateSale(sale(g, 2)).orderNo, "CK20240315001");
  EXPECT_EQ(a.value("SELECT stock_num FROM goods"), "8.0");
}

// The server goes away after a sale's COMMIT reached it and before its answer came back (a
// synchronous standby that never answers holds the COMMIT; then the server stops): the sale is
// stored, and the counter must not say it failed, or the cashier rings it up again. Back in
// time, the server tells it was saved, and the answer is the sale with its number; not back in
// time, the counter says it cannot tell.
TEST_F(Server, ASaleWhoseCommitsAnswerWasLostIsAnsweredWithWhatBecameOfIt) {
  auto cluster = testing::PgCluster::create();
  const std::string db = cluster->createDatabase();
  // Durable commits in this database (the test clusters run without), waiting for the standby.
  cluster->sql(db, "ALTER DATABASE " + db + " SET synchronous_commit = on");
  TestApp a(TestApp::OnServer{cluster->conninfo(db)});
  const int64_t g = insertGoods(a, "A1", 10);
  a.loginUser();
  cluster->sql(db, "ALTER SYSTEM SET synchronous_standby_names = 'never_connects'");
  cluster->sql(db, "SELECT pg_reload_conf()");
  auto commitHeld = [&] {
    for (int i = 0; i < 1000; ++i) {
      if (cluster->sql(db, "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'") ==
          "1") {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };

  std::string saved;
  auto first = later([&] { saved = a->CreateSale(sale(g, 1)).orderNo; });
  ASSERT_TRUE(commitHeld());
  cluster->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  cluster->start();
  EXPECT_EQ(first.get(), "");
  EXPECT_EQ(saved, "CK20240315001");

  auto second = later([&] { a->CreateSale(sale(g, 2)); });
  ASSERT_TRUE(commitHeld());
  cluster->stop();
  EXPECT_EQ(second.get(), "无法确认是否已保存，请在销售出库列表中核对");
  cluster->start();
  // Both were in fact stored, each once.
  EXPECT_EQ(cluster->sql(db, "SELECT string_agg(order_no, ',' ORDER BY id) FROM sale_order"),
            "CK20240315001,CK20240315002");
  EXPECT_EQ(cluster->sql(db, "SELECT stock_num FROM goods"), "7");
}

#ifdef __linux__
// The server in a network namespace of its own, joined to this one by a pair of virtual network
// cards, whose packets can be dropped as a pulled cable or a powered-off server would: no
// answer, no refusal, nothing. Needs root, `ip` and `nft`.
class VanishingServer {
 public:
  VanishingServer() {
    const std::string id = std::to_string(getpid() % 100000);
    ns_ = "tbns" + id;
    host_ = "tbh" + id;
    inner_ = "tbn" + id;
    const std::string net = "10.213." + std::to_string(getpid() % 250) + ".";
    address_ = net + "2";
    if (geteuid() != 0) {
      why_ = "not root";
      return;
    }
    if (std::system("command -v nft >/dev/null 2>&1") != 0) {
      why_ = "nft is not installed (scripts/setup installs nftables)";
      return;
    }
    if (!sh("ip netns add " + ns_)) {
      why_ = "network namespaces cannot be made here";
      return;
    }
    made_ = true;
    if (!sh("ip link add " + host_ + " type veth peer name " + inner_) ||
        !sh("ip link set " + inner_ + " netns " + ns_) ||
        !sh("ip addr add " + net + "1/30 dev " + host_) || !sh("ip link set " + host_ + " up") ||
        !inside("ip addr add " + address_ + "/30 dev " + inner_) ||
        !inside("ip link set " + inner_ + " up") || !inside("ip link set lo up") ||
        !inside("nft add table inet tbcable")) {
      why_ = "the virtual network cards cannot be set up here";
    }
  }
  ~VanishingServer() {
    if (!made_) return;
    sh("ip link del " + host_);
    sh("ip netns del " + ns_);
  }
  const std::string& unavailable() const { return why_; }
  const std::string& ns() const { return ns_; }
  const std::string& address() const { return address_; }

  // Every packet of the server's card dropped, both ways; or flowing again.
  void cut() {
    ASSERT_TRUE(inside("nft 'add chain inet tbcable in { type filter hook input priority 0; }'"));
    ASSERT_TRUE(inside("nft 'add chain inet tbcable out { type filter hook output priority 0; }'"));
    ASSERT_TRUE(inside("nft add rule inet tbcable in iifname " + inner_ + " drop"));
    ASSERT_TRUE(inside("nft add rule inet tbcable out oifname " + inner_ + " drop"));
  }
  void mend() {
    ASSERT_TRUE(inside("nft delete chain inet tbcable in"));
    ASSERT_TRUE(inside("nft delete chain inet tbcable out"));
  }

 private:
  static bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }
  bool inside(const std::string& command) const {
    return sh("ip netns exec " + ns_ + " " + command);
  }

  std::string ns_, host_, inner_, address_, why_;
  bool made_ = false;
};

// A server that vanishes without closing (its packets dropped) while a counter is mid-sale: the
// counter answers within the time its keepalive settings give (here a few seconds, set in its
// connection text) with the lost-server text, saves nothing, and works again once the packets
// flow. The same for a call sent into the silence, which tcp_user_timeout ends; and a sale whose
// COMMIT went out before the silence is answered with what became of it.
TEST_F(Server, AServerThatVanishesWithoutClosingIsNoticedInTheConfiguredTime) {
  VanishingServer net;
  if (!net.unavailable().empty()) {
    GTEST_SKIP() << "no network namespace for a vanishing server: " << net.unavailable();
  }
  auto cluster = testing::PgCluster::createInNamespace(net.ns(), net.address());
  const std::string db = cluster->createDatabase();
  TestApp a(TestApp::OnServer{cluster->tcpConninfo(db) +
                              " keepalives_idle=1 keepalives_interval=1 keepalives_count=2 "
                              "tcp_user_timeout=2000 connect_timeout=2"});
  const int64_t held = insertGoods(a, "A1", 10), other = insertGoods(a, "B1", 10);
  a.loginUser();
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
  };

  // Mid-sale: the sale waits for a goods row another session holds, its request answered
  // already; the packets stop; the other session lets go, and the sale's answer is lost.
  {
    Holder holder(cluster->conninfo(db));
    holder.exec("BEGIN");
    holder.exec("SELECT id FROM goods WHERE goods_code = 'A1' FOR UPDATE");
    auto order = later([&] { a->CreateSale(sale(held, 1)); });
    for (int i = 0; i < 1000 && cluster->sql(db,
                                             "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                             "wait_event_type = 'Lock'") != "1";
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    net.cut();
    const auto cutAt = Clock::now();
    holder.exec("COMMIT");
    const std::string error = order.get();
    EXPECT_EQ(error.rfind("无法连接数据库服务器：", 0), 0u) << error;
    // Keepalive: 1 s idle, then 2 probes 1 s apart; the rest is slack for a loaded machine.
    EXPECT_LT(seconds(cutAt), 15) << error;
  }

  // Packets flow again: the next call connects anew.
  net.mend();
  EXPECT_TRUE(a->ListSales({}).empty());

  // A call sent into the silence over that connection: nothing acknowledges it, and
  // tcp_user_timeout ends it (the read then tries a new connection once, which connect_timeout
  // ends).
  net.cut();
  {
    const auto sentAt = Clock::now();
    const std::string error = errorOf([&] { a->ListSales({}); });
    EXPECT_EQ(error.rfind("无法连接数据库服务器：", 0), 0u) << error;
    EXPECT_LT(seconds(sentAt), 15) << error;
  }

  net.mend();
  // The lost sale saved nothing; the counter sells again (goods the lost sale's session, not
  // yet ended on the server, does not hold).
  EXPECT_EQ(cluster->sql(db, "SELECT COUNT(*) FROM sale_order"), "0");
  EXPECT_EQ(a->CreateSale(sale(other, 2)).orderNo, "CK20240315001");
  EXPECT_EQ(cluster->sql(db, "SELECT stock_num FROM goods WHERE goods_code = 'B1'"), "8");
  EXPECT_EQ(cluster->sql(db, "SELECT stock_num FROM goods WHERE goods_code = 'A1'"), "10");

  // The packets stop between a sale's COMMIT and its answer (held there by a synchronous
  // standby that never comes, then let go once the cable is out): the counter loses the
  // server, asks it again once the packets flow, and answers with the sale saved.
  // Durable commits for the next session, logged in before the standby is named.
  cluster->sql(db, "ALTER DATABASE " + db + " SET synchronous_commit = on");
  a->db()->close();
  TestApp b(TestApp::OnServer{cluster->tcpConninfo(db) +
                              " keepalives_idle=1 keepalives_interval=1 keepalives_count=2 "
                              "tcp_user_timeout=2000 connect_timeout=2"});
  b.loginUser();
  cluster->sql(db, "ALTER SYSTEM SET synchronous_standby_names = 'never_connects'");
  cluster->sql(db, "SELECT pg_reload_conf()");
  std::string saved;
  auto order = later([&] { saved = b->CreateSale(sale(other, 1)).orderNo; });
  for (int i = 0; i < 1000 && cluster->sql(db,
                                           "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                           "wait_event = 'SyncRep'") != "1";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  net.cut();
  const auto cutAt = Clock::now();
  cluster->sql(db, "ALTER SYSTEM RESET synchronous_standby_names");
  cluster->sql(db, "SELECT pg_reload_conf()");
  std::thread mend([&] {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    net.mend();
  });
  const std::string error = order.get();
  mend.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(saved, "CK20240315002");
  EXPECT_LT(seconds(cutAt), 15);
  EXPECT_EQ(cluster->sql(db, "SELECT stock_num FROM goods WHERE goods_code = 'B1'"), "7");
}
#endif

TEST_F(Server, ConnectionFailuresEachGetTheirOwnText) {
  const std::string db = server()->createDatabase();
  const struct {
    const char* name;
    std::string conninfo;
    std::string want;  // the start of the message
  } cases[] = {
      {"wrong password", server()->tcpConninfo(db, "tb_secret", "wrong-one"),
       "数据库服务器拒绝登录：用户名或密码不正确（"},
      {"no password", server()->tcpConninfo(db, "tb_secret") + " passfile=/nonexistent",
       "数据库服务器要求输入密码（"},
      {"unknown host", "host=no-such-host.invalid dbname=" + db,
       "找不到数据库服务器：主机名无法解析"},
      {"TLS the server lacks", server()->tcpConninfo(db) + " sslmode=require",
       "数据库服务器没有开启加密连接（TLS），而本机的加密方式 require 要求加密："},
      {"nothing listening", "host=127.0.0.1 port=1 dbname=" + db, "无法连接数据库服务器："},
      {"no such database", server()->conninfo("no_such_db"), "数据库服务器上没有这个数据库（"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { Db::openServer(c.conninfo); }).rfind(c.want, 0), 0u) << c.name;
  }
  // The right password opens it.
  EXPECT_EQ(Db::openServer(server()->tcpConninfo(db, "tb_secret", "right-one"))->engine(),
            Engine::kPostgres);
  server()->dropDatabase(db);
}

// A mistyped connection text is refused with libpq's reason, which quotes the part it could not
// read: that part must not show the password (the text goes on screen, maybe into a log).
TEST_F(Server, ConnectionFailuresNeverShowThePassword) {
  const struct {
    const char* name;
    std::string conninfo;
    std::string want;  // the start of the message
  } cases[] = {
      {"a space in the password", "host=127.0.0.1 port=1 password=pw s3cr3t",
       "数据库服务器的连接设置不正确（"},
      {"a bad escape in the URI's password", "postgresql://u:s3cr3t%zz@127.0.0.1:1/db",
       "数据库服务器的连接设置不正确（"},
      {"an unclosed IPv6 address", "postgresql://u:s3cr3t@[::1/db",
       "数据库服务器的连接设置不正确（"},
      {"nothing listening", "postgresql://u:s3cr3t@127.0.0.1:1/db", "无法连接数据库服务器："},
      {"a bad port", "host=127.0.0.1 port=x password=s3cr3t", "数据库服务器的连接设置不正确（"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf([&] { Db::openServer(c.conninfo); });
    EXPECT_EQ(error.rfind(c.want, 0), 0u) << c.name << ": " << error;
    EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(errorOf([&] { Db::probeServer(c.conninfo); }), error) << c.name;
  }
}

// Another program's database, and one of a newer TallyBarn, are refused and left exactly as
// they were; an empty one is created at the newest version.
TEST_F(Server, ForeignAndNewerDatabasesAreRefusedUntouched) {
  const char* const kTables =
      "SELECT string_agg(tablename, ',' ORDER BY tablename) FROM pg_tables WHERE schemaname = "
      "'public'";
  const std::string foreign = server()->createDatabase();
  server()->sql(foreign, "CREATE TABLE invoices (id int); INSERT INTO invoices VALUES (1)");
  EXPECT_EQ(errorOf([&] { Db::openServer(server()->conninfo(foreign)); }),
            "这不是货栈宝的数据库（其中已有别的数据表：invoices），未做任何改动");
  EXPECT_EQ(server()->sql(foreign, kTables), "invoices");

  const std::string newer = server()->createDatabase();
  server()->sql(newer,
                "CREATE TABLE sys_schema (version BIGINT NOT NULL); INSERT INTO sys_schema "
                "VALUES (99); CREATE TABLE goods (id BIGINT)");
  EXPECT_EQ(errorOf([&] { Db::openServer(server()->conninfo(newer)); }),
            "数据库的版本（99）比本程序支持的（" + std::to_string(latestSchemaVersion()) +
                "）新，请先升级货栈宝；数据库未做任何改动");
  EXPECT_EQ(server()->sql(newer, kTables), "goods,sys_schema");
  EXPECT_EQ(server()->sql(newer, "SELECT version FROM sys_schema"), "99");

  const std::string empty = server()->createDatabase();
  Db::openServer(server()->conninfo(empty))->close();
  EXPECT_EQ(server()->sql(empty, "SELECT version FROM sys_schema"),
            std::to_string(latestSchemaVersion()));
  // Money keeps its cents: double precision, never the four-byte real.
  EXPECT_EQ(server()->sql(empty,
                          "SELECT data_type FROM information_schema.columns WHERE table_name = "
                          "'goods' AND column_name = 'cost_price'"),
            "double precision");
  for (const auto& name : {foreign, newer, empty}) server()->dropDatabase(name);
}

// Two transactions that lock two rows in opposite orders deadlock; the server ends one of them,
// and the layer runs it again instead of failing the call.
TEST_F(Server, ADeadlockedTransactionRunsAgainUnseen) {
  TestApp t(Engine::kPostgres);
  const int64_t x = insertGoods(t, "X", 1), y = insertGoods(t, "Y", 1);
  auto first = Db::openServer(server()->conninfo(t.database()));
  auto second = Db::openServer(server()->conninfo(t.database()));
  std::promise<void> firstHolds, secondHolds;
  auto firstHeld = firstHolds.get_future().share(), secondHeld = secondHolds.get_future().share();
  std::atomic<int> runs{0};
  auto swap = [&](Db& db, int64_t a, int64_t b, std::promise<void>& mine,
                  std::shared_future<void> theirs) {
    bool waited = false;
    db.transaction([&](Conn& c) {
      ++runs;
      c.exec("UPDATE goods SET stock_num = stock_num + 1 WHERE id = ?", {a});
      if (!waited) {
        waited = true;
        mine.set_value();
        theirs.wait();
      }
      c.exec("UPDATE goods SET stock_num = stock_num + 1 WHERE id = ?", {b});
    });
  };
  auto one = later([&] { swap(*first, x, y, firstHolds, secondHeld); });
  auto two = later([&] { swap(*second, y, x, secondHolds, firstHeld); });
  EXPECT_EQ(one.get(), "");
  EXPECT_EQ(two.get(), "");
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(t.rows("SELECT stock_num FROM goods ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"3.0"}, {"3.0"}}));
}

// A test of the connection looks without changing: an empty database, TallyBarn's, another's.
TEST_F(Server, ProbeTellsWhatADatabaseHoldsAndChangesNothing) {
  const std::string empty = server()->createDatabase();
  const auto probe = Db::probeServer(server()->conninfo(empty));
  EXPECT_TRUE(probe.empty);
  EXPECT_EQ(probe.version, 0);
  EXPECT_EQ(probe.description.find("/" + empty), probe.description.size() - empty.size() - 1);
  EXPECT_EQ(server()->sql(empty, "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'public'"),
            "0");

  TestApp shop(Engine::kPostgres);
  const auto ours = Db::probeServer(server()->conninfo(shop.database()));
  EXPECT_FALSE(ours.empty);
  EXPECT_EQ(ours.version, latestSchemaVersion());

  server()->sql(empty, "CREATE TABLE invoices (id int)");
  EXPECT_EQ(errorOf([&] { Db::probeServer(server()->conninfo(empty)); }),
            "这不是货栈宝的数据库（其中已有别的数据表：invoices），未做任何改动");
  server()->dropDatabase(empty);
}

// The goods page's total on the server comes from the count its triggers keep: it must follow
// every way rows come and go.
TEST_F(Server, KeptGoodsCountFollowsInsertsDeletesAndTruncation) {
  TestApp t(Engine::kPostgres);
  auto total = [&] { return t->ListGoodsPage({"", 0, false}, 1, 20).total; };
  EXPECT_EQ(total(), 0);
  server()->sql(t.database(),
                "INSERT INTO goods (goods_code, name) SELECT 'G' || i, 'n' FROM "
                "generate_series(1, 30) i");
  insertGoods(t, "X1", 1);
  EXPECT_EQ(total(), 31);
  server()->sql(t.database(), "DELETE FROM goods WHERE goods_code LIKE 'G1%'");
  EXPECT_EQ(total(), std::stoll(t.value("SELECT COUNT(*) FROM goods")));
  server()->sql(t.database(), "TRUNCATE goods");
  EXPECT_EQ(total(), 0);
}

// A statement is prepared with its first run, in one round trip. When that preparing fails, or
// never ran because a statement before it failed or the transaction was given up before it was
// sent, the statement must be prepared afresh on its next use rather than taken for prepared.
TEST_F(Server, AStatementWhosePreparingFailedOrNeverRanIsPreparedOnItsNextUse) {
  TestApp t(Engine::kPostgres);
  auto db = t->db();
  const std::string later = "SELECT COUNT(*) FROM late_table WHERE v > ?";
  // The table is not there yet: the preparing fails with the server's own text.
  EXPECT_NE(errorOf([&] { db->queryRow(later, {int64_t{0}}, [](SqlRow&) {}); }).find("late_table"),
            std::string::npos);
  server()->sql(t.database(),
                "CREATE TABLE late_table (v BIGINT); INSERT INTO late_table VALUES (5)");
  std::string n;
  db->queryRow(later, {int64_t{0}}, [&](SqlRow& r) { n = r.getColumn(0).getString(); });
  EXPECT_EQ(n, "1");

  // Queued behind a statement that fails: the rest of the pipeline never runs.
  const std::string behind = "UPDATE late_table SET v = v + ? WHERE v > 0";
  EXPECT_THROW(db->transaction([&](Conn& c) {
    c.execLater("UPDATE late_table SET v = v / ? WHERE v > 0", {int64_t{0}});  // division by zero
    c.execLater(behind, {int64_t{1}});
    c.queryRow("SELECT v FROM late_table WHERE v > ?", {int64_t{0}}, [](SqlRow&) {});
  }),
               TransactionLost);
  // Queued, then dropped unsent with the rolled-back transaction.
  const std::string unsent = "UPDATE late_table SET v = v * ? WHERE v > 0";
  EXPECT_THROW(db->transaction([&](Conn& c) {
    c.execLater(unsent, {int64_t{2}});
    throw AppError("given up");
  }),
               AppError);
  EXPECT_EQ(db->exec(behind, {int64_t{1}}), 1);
  EXPECT_EQ(db->exec(unsent, {int64_t{2}}), 1);
  EXPECT_EQ(t.value("SELECT v FROM late_table"), "12");

  // More texts than the connection keeps: the kept ones are dropped on the way, with queued
  // statements that use them before and after, and every text still answers.
  auto text = [](int i) { return "SELECT CAST(? AS BIGINT) + " + std::to_string(i); };
  db->transaction([&](Conn& c) {
    for (int i = 0; i < 600; ++i) {
      c.execLater(behind, {int64_t{0}});
      int64_t got = 0;
      c.queryRow(text(i), {int64_t{1}}, [&](SqlRow& r) { got = r.getColumn(0).getInt64(); });
      ASSERT_EQ(got, i + 1);
    }
  });
  for (int i = 0; i < 600; i += 7) {
    int64_t got = 0;
    db->queryRow(text(i), {int64_t{2}}, [&](SqlRow& r) { got = r.getColumn(0).getInt64(); });
    EXPECT_EQ(got, i + 2);
  }
}

// A counter that dies mid-transaction must not hold the others for long: the session's limits.
TEST_F(Server, SessionsGiveUpOnLocksAndIdleTransactions) {
  TestApp t(Engine::kPostgres);
  for (const auto& [setting, want] : {std::pair{"lock_timeout", "20s"},
                                      std::pair{"idle_in_transaction_session_timeout", "1min"}}) {
    EXPECT_EQ(t.value("SELECT current_setting(?)", {std::string(setting)}), want) << setting;
  }
  // A row held past the lock timeout is answered with a clear text, not a wait for ever.
  Holder holder(server()->conninfo(t.database()));
  const int64_t g = insertGoods(t, "A1", 5);
  t.loginUser();
  holder.exec("BEGIN");
  holder.exec("SELECT id FROM goods FOR UPDATE");
  t->db()->exec("SET lock_timeout = '200ms'");
  EXPECT_EQ(errorOf([&] { t->CreateSale(sale(g, 1)); }),
            "数据库正忙：等待其他收银台的操作超时，请稍后重试");
  holder.exec("ROLLBACK");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), "0");
}

// Counters whose clocks are wrong agree on the server's: with no fixed time, an order's time
// and number come from the server.
TEST_F(Server, TimesComeFromTheServersClockUnlessFixed) {
  TestApp t(Engine::kPostgres);
  t.clock().set(std::nullopt);
  // The test server runs on this machine, so its clock is this machine's.
  const auto offset = *t->db()->serverNow() - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(offset), std::chrono::seconds(2));
  t.setNow("2030-01-02 03:04:05");
  EXPECT_EQ(t->nowStr(), "2030-01-02 03:04:05");
}

// The connection is lost in the middle of a transaction (the server ended the session): what it
// wrote before is gone with it, so a read after the loss must fail the transaction too, not run
// on a new connection with the rest of the body then committed statement by statement. A body
// that swallows the loss (the goods import keeps the rows before a failure) commits nothing
// either, and is told the server's own reason.
TEST_F(Server, AConnectionLostMidTransactionIsNotCarriedOnOverANewOne) {
  for (const bool swallowed : {false, true}) {
    TestApp t(Engine::kPostgres);
    auto db = Db::openServer(server()->conninfo(t.database()));
    const std::string error = errorOf([&] {
      db->transaction([&](Conn& c) {
        c.exec("INSERT INTO goods (goods_code, name) VALUES ('A1', '可乐')");
        std::string pid;
        c.queryRow("SELECT pg_backend_pid()", {},
                   [&](SqlRow& r) { pid = r.getColumn(0).getString(); });
        server()->sql(t.database(), "SELECT pg_terminate_backend(" + pid + ", 5000)");
        try {
          c.queryRow("SELECT COUNT(*) FROM goods", {}, [](SqlRow&) {});
        } catch (const ServerUnavailable&) {
          if (!swallowed) throw;
          return;
        }
        c.exec("INSERT INTO goods (goods_code, name) VALUES ('B1', '雪碧')");
      });
    });
    EXPECT_EQ(error.rfind("无法连接数据库服务器：", 0), 0u) << error;
    EXPECT_EQ(error.find("连接已断开"), std::string::npos) << error;
    EXPECT_EQ(t.value("SELECT COUNT(*) FROM goods"), "0") << swallowed;
    // The next call opens a new connection by itself.
    EXPECT_EQ(db->exec("INSERT INTO goods (goods_code, name) VALUES ('C1', '芬达')"), 1);
  }
}

// Four counters at once return units of one sale line, sell the same goods, and one of them
// counts it: the line never returns more than it sold, the return numbers are the day's first
// ones without a gap, and the goods' ledger stays one unbroken chain that ends at its stock.
TEST_F(Server, CountersReturningSellingAndCountingOneGoodsKeepItsLedgerWhole) {
  constexpr int kCounters = 4;
  TestApp a(Engine::kPostgres);
  const int64_t g = insertGoods(a, "A1", 100);
  a.loginAdmin();
  const Order sold = a->CreateSale(sale(g, 10));
  const int64_t lineId =
      std::stoll(a.value("SELECT id FROM sale_order_item WHERE order_id = ?", {sold.id}));
  std::vector<std::unique_ptr<TestApp>> counters;
  for (int i = 0; i < kCounters; ++i) {
    counters.push_back(std::make_unique<TestApp>(TestApp::SameDatabase{}, a));
    counters.back()->loginAdmin();
  }
  std::atomic<int> returned{0};
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < kCounters; ++i) {
    TestApp& c = *counters[i];
    runs.push_back(later([&c, &returned, g, lineId, sid = sold.id, i] {
      std::string unexpected;
      for (int n = 0; n < 6; ++n) {
        try {
          c->CreateSaleReturn({sid, "", {{lineId, 1, 2}}});
          ++returned;
        } catch (const AppError& e) {
          if (std::string(e.what()).rfind("商品【可乐A1】可退数量 0", 0) != 0)
            unexpected = e.what();
        }
        c->CreateSale(sale(g, 1));
        if (i == 0 && n == 2) {
          // A count that keeps refreshing its book figure until no sale slipped in between.
          for (;;) {
            const double book = c->CountBooks({g}).at(0).bookNum;
            try {
              c->SaveStockCount({"", "指定商品", {{g, book, book - 3}}});
              break;
            } catch (const AppError& e) {
              if (std::string(e.what()).find("盘点期间库存已变动") == std::string::npos) {
                return std::string(e.what());
              }
            }
          }
        }
      }
      return unexpected;
    }));
  }
  for (auto& r : runs) EXPECT_EQ(r.get(), "");

  EXPECT_EQ(returned.load(), 10);
  EXPECT_EQ(a.value("SELECT SUM(num) FROM sale_return_item"), "10.0");
  std::vector<std::vector<std::string>> numbers;
  for (int k = 1; k <= 10; ++k) {
    char no[32];
    std::snprintf(no, sizeof no, "XT20240315%03d", k);
    numbers.push_back({no});
  }
  EXPECT_EQ(a.rows("SELECT return_no FROM sale_return ORDER BY return_no"), numbers);
  // 100 - 10 sold + 10 returned - 24 sold - 3 lost in the count.
  EXPECT_EQ(a.value("SELECT stock_num FROM goods"), "73.0");
  const auto moves =
      a.rows("SELECT seq, qty, balance FROM stock_move WHERE goods_id = ? ORDER BY seq", {g});
  ASSERT_EQ(moves.size(), 1u + 10u + 24u + 1u);
  double balance = 100;
  for (size_t k = 0; k < moves.size(); ++k) {
    EXPECT_EQ(moves[k][0], std::to_string(k + 1));
    balance += std::stod(moves[k][1]);
    EXPECT_EQ(std::stod(moves[k][2]), balance) << "movement " << k + 1;
  }
  EXPECT_EQ(balance, 73);
}

}  // namespace
}  // namespace tallybarn
