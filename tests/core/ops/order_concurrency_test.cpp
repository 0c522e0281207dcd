// Orders under real threads on one App: concurrent sales of one goods never oversell and never
// share a number, readers see whole orders only, and a doubled deletion reverses stock once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::TestApp;

// Real threads call one shared App, released together by a StartGate, and the outcomes are judged
// only after they are joined. The first test sells more than the stock while a reader lists, then
// replays the sales in number order against the opening stock. The second lets two threads delete
// the same order and expects one success and one refusal. The login comes before the threads
// start, as they all use the App's one session.
class OrderConcurrency : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(OrderConcurrency);

// Lets the threads of a round start together. Not std::latch: mingw's libstdc++ waits for it
// through a shared proxy that can miss its wake-up, and under Wine 3 runs in 24 slept for ever.
class StartGate {
 public:
  // count must equal the number of threads that will arrive, each once. The gate serves one round
  // only: left_ is not reset, and an extra arrival would make it negative and wait for ever.
  explicit StartGate(int count) : left_(count) {}
  void arrive_and_wait() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) {
      cv_.notify_all();
      return;
    }
    // The predicate is tested under the lock, so a spurious wake-up goes back to sleep.
    cv_.wait(lock, [&] { return left_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

int64_t insertGoods(TestApp& t, const std::string& code, const std::string& name, double stock) {
  t->db()->exec("INSERT INTO goods (goods_code, name, stock_num) VALUES (?, ?, ?)",
                {code, name, stock});
  return std::stoll(t.value("SELECT id FROM goods WHERE goods_code = ?", {code}));
}

// Builds lines at price 1 without a partner; the deletion test uses the same input for purchases.
OrderInput sale(std::vector<std::pair<int64_t, double>> lines) {
  OrderInput in;
  for (const auto& [goods, num] : lines) {
    OrderItem it;
    it.goodsId = goods;
    it.num = num;
    it.price = 1;
    in.items.push_back(it);
  }
  return in;
}

double stockOf(TestApp& t, int64_t goodsId) {
  return std::stod(t.value("SELECT stock_num FROM goods WHERE id = ?", {goodsId}));
}

// In 15 attempts a seller asks five times for each of 1, 2 and 3, which is 30; eight sellers want
// 240 of the 60 in stock, so refusals are certain.
TEST_P(OrderConcurrency, EightSellersOfOneGoodsNeverOversell) {
  constexpr int kThreads = 8;
  constexpr int kAttempts = 15;
  constexpr double kOpening = 60;
  TestApp t;
  const int64_t cola = insertGoods(t, "A1", "可乐", kOpening);
  // A second line on every sale, so a reader can tell a half-written order.
  const int64_t bag = insertGoods(t, "B1", "袋子", 1e6);
  t.loginUser();

  struct Sold {
    std::string orderNo;
    double num;
  };
  // Guards sold, refusals and unexpected. The list partial needs no lock: only the reader writes
  // it, and it is read after the reader is joined.
  std::mutex mu;
  std::vector<Sold> sold;
  std::vector<std::string> refusals, unexpected;
  // One place more than the sellers, for the reader.
  StartGate start(kThreads + 1);
  std::atomic<bool> selling{true};

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int n = 0; n < kAttempts; ++n) {
        const double num = (i + n) % 3 + 1;
        // An exception leaving a thread's function would end the whole process, so it is recorded
        // here and judged after the join.
        try {
          // The sale runs before the lock is taken; holding mu around it would make the sellers
          // take turns and test nothing.
          const Order o = t->CreateSale(sale({{cola, num}, {bag, 1}}));
          std::lock_guard lock(mu);
          sold.push_back({o.orderNo, num});
        } catch (const AppError& e) {
          std::lock_guard lock(mu);
          refusals.push_back(e.what());
        } catch (const std::exception& e) {
          std::lock_guard lock(mu);
          unexpected.push_back(e.what());
        }
      }
    });
  }
  std::vector<std::string> partial;
  std::thread reader([&] {
    start.arrive_and_wait();
    while (selling.load()) {
      for (const Order& o : t->ListSales({})) {
        if (o.itemCount != 2) partial.push_back(o.orderNo + " listed with its lines missing");
      }
    }
  });
  for (auto& th : threads) th.join();
  // Cleared only after the sellers are joined, so the reader lists during the whole sale and then
  // stops.
  selling.store(false);
  reader.join();

  // The streamed front() is evaluated only when the check fails, so an empty list is not read.
  EXPECT_TRUE(unexpected.empty()) << unexpected.front();
  EXPECT_TRUE(partial.empty()) << partial.front();
  ASSERT_FALSE(sold.empty());
  ASSERT_FALSE(refusals.empty()) << "the demand was meant to exceed the stock";
  EXPECT_EQ(sold.size() + refusals.size(), static_cast<size_t>(kThreads * kAttempts));

  // Numbers are drawn inside the creating transaction, so they are unique and gapless, and
  // their order is the commit order: replaying it must never take more than the stock.
  std::sort(sold.begin(), sold.end(),
            [](const Sold& a, const Sold& b) { return a.orderNo < b.orderNo; });
  double stock = kOpening;
  for (size_t k = 0; k < sold.size(); ++k) {
    // Three digits are enough for sorting as text: no more than 120 sales can succeed.
    char want[32];
    std::snprintf(want, sizeof want, "CK20240315%03zu", k + 1);
    EXPECT_EQ(sold[k].orderNo, want);
    EXPECT_LE(sold[k].num, stock) << sold[k].orderNo << " sold more than the stock";
    stock -= sold[k].num;
  }
  // Exact comparison is fine, as the quantities are whole numbers.
  EXPECT_EQ(stockOf(t, cola), stock);
  EXPECT_GE(stock, 0);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order"), std::to_string(sold.size()));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order_item"), std::to_string(2 * sold.size()));
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE op_type = '出库'"),
            std::to_string(sold.size()));

  const std::regex refusal("库存不足拦截：商品【可乐】当前库存 (\\d+)，本次出库 (\\d+)");
  for (const auto& msg : refusals) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(msg, m, refusal)) << msg;
    EXPECT_LT(std::stod(m[1]), std::stod(m[2])) << msg;
  }
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(OrderConcurrency, TwoDeletionsOfOneOrderReverseItsStockOnce) {
  TestApp t;
  const int64_t cola = insertGoods(t, "A1", "可乐", 10);
  t.loginAdmin();
  for (const bool purchase : {true, false}) {
    for (int round = 0; round < 20; ++round) {
      OrderInput in = sale({{cola, 4}});
      const int64_t id = purchase ? t->CreatePurchase(in).id : t->CreateSale(in).id;
      StartGate start(2);
      // Sized beforehand, so each thread writes its own element and no lock is needed.
      std::vector<std::string> outcomes(2);
      std::vector<std::thread> threads;
      for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          try {
            purchase ? t->DeletePurchase(id) : t->DeleteSale(id);
            outcomes[i] = "ok";
          } catch (const std::exception& e) {
            outcomes[i] = e.what();
          }
        });
      }
      for (auto& th : threads) th.join();
      // Which thread wins is open; sorting puts the ASCII "ok" before the Chinese text.
      std::sort(outcomes.begin(), outcomes.end());
      ASSERT_EQ(outcomes, (std::vector<std::string>{"ok", "单据不存在"}))
          << (purchase ? "purchase" : "sale") << " round " << round;
      // A purchase goes 10, 14, 10 and a sale 10, 6, 10; a doubled reversal would show 6 or 14.
      ASSERT_EQ(stockOf(t, cola), 10) << (purchase ? "purchase" : "sale") << " round " << round;
    }
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM purchase_order"), "0");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sale_order_item"), "0");
  // Two kinds by 20 rounds, with one log row for each successful deletion.
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM sys_log WHERE detail LIKE '删除%'"), "40");
  EXPECT_EQ(t.integrity(), "ok");
}

}  // namespace
}  // namespace tallybarn
