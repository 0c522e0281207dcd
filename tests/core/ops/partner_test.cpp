// Suppliers and customers: the kind mapping, keyword search, saving with the per-kind name rule,
// and deleting only partners that no order of their kind refers to.
#include "ops/partner.h"

#include <gtest/gtest.h>

#include "app.h"
#include "test_app.h"

namespace tallybarn {
namespace {

using testing::errorOf;
using testing::TestApp;

class Partners : public testing::EngineTest {};
TALLYBARN_BOTH_ENGINES(Partners);
using Row = std::vector<std::string>;

// A partner record; the texts not given stay empty.
Partner named(int64_t id, std::string name, std::string contact = "", std::string phone = "",
              std::string address = "", std::string remark = "") {
  return {id,
          std::move(name),
          std::move(contact),
          std::move(phone),
          std::move(address),
          std::move(remark)};
}

std::vector<std::string> names(const std::vector<Partner>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.name);
  return out;
}

void addOrders(TestApp& t, const std::string& table, const std::string& column, int64_t partnerId,
               int n) {
  static int seq = 0;
  for (int i = 0; i < n; ++i) {
    // Names come from the test's own literals.
    t->db()->exec("INSERT INTO " + table + " (order_no, " + column +
                      ", create_time) VALUES (?, ?, '2024-03-15 10:00:00')",
                  {"NO" + std::to_string(++seq), partnerId});
  }
}

TEST_P(Partners, KindMappingIsExact) {
  EXPECT_STREQ(partnerTable("supplier").table, "supplier");
  EXPECT_STREQ(partnerTable("supplier").orderTable, "purchase_order");
  EXPECT_STREQ(partnerTable("customer").refColumn, "customer_id");
  EXPECT_STREQ(partnerTable("customer").label, "客户");

  TestApp t;
  t.loginAdmin();
  t->SavePartner("supplier", named(0, "供方"));
  const int64_t logs = t.logCount();
  for (const std::string kind : {"Supplier", " supplier", "customer ", "customers", "", "goods"}) {
    EXPECT_EQ(errorOf([&] { t->ListPartners(kind, ""); }), "档案类型不正确") << kind;
    EXPECT_EQ(errorOf([&] { t->SavePartner(kind, named(0, "某")); }), "档案类型不正确") << kind;
    EXPECT_EQ(errorOf([&] { t->DeletePartner(kind, 1); }), "档案类型不正确") << kind;
  }
  EXPECT_EQ(t.value("SELECT group_concat(name) FROM supplier"), "供方");
  EXPECT_EQ(t.logCount(), logs);
}

TEST_P(Partners, KeywordSearchesNameContactAndPhone) {
  TestApp t;
  EXPECT_TRUE(t->ListPartners("supplier", "").empty());
  t.loginAdmin();
  t->SavePartner("supplier", named(0, "华联批发", "张三", "13800001111", "北京路12号", "月结"));
  t->SavePartner("supplier", named(0, "Acme Foods", "Li", "021-5555", "", ""));
  t->SavePartner("supplier", named(0, "百货_50%", "", "", "", ""));
  t->SavePartner("customer", named(0, "零售客户", "张三", "1111", "", ""));
  const std::vector<std::string> all = {"百货_50%", "Acme Foods", "华联批发"};  // newest first
  struct Case {
    const char* name;
    std::string keyword;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", "", all},
      {"blanks only", " \u3000 ", all},
      {"single underscore is a wildcard", "_", all},
      {"percent is a wildcard", "%", all},
      {"digits find the phone", "1111", {"华联批发"}},
      {"contact", "张三", {"华联批发"}},
      {"ASCII case ignored", "aCME", {"Acme Foods"}},
      {"wildcard inside", "2_-", {"Acme Foods"}},
      {"address not searched", "北京路", {}},
      {"remark not searched", "月结", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(t->ListPartners("supplier", c.keyword)), c.want) << c.name;
  }
  EXPECT_EQ(names(t->ListPartners("customer", "")), std::vector<std::string>{"零售客户"});

  const auto first = t->ListPartners("supplier", "华联").at(0);
  EXPECT_EQ(Json(first).dump(), R"({"id":1,"name":"华联批发","contact":"张三",)"
                                R"("phone":"13800001111","address":"北京路12号","remark":"月结",)"
                                R"("creditLimit":0.0,"balance":0.0})");
}

TEST_P(Partners, CreateTrimsAndLogsPerKind) {
  TestApp t;
  t.loginAdmin();
  const Partner s =
      t->SavePartner("supplier", named(0, "  华联 ", "\u3000张三", " 138 ", " 路 ", " 备 "));
  EXPECT_EQ(Json(s).dump(), Json(named(s.id, "华联", "张三", "138", "路", "备")).dump());
  EXPECT_EQ(t.rows("SELECT id, name, contact, phone, address, remark FROM supplier"),
            (std::vector<Row>{{std::to_string(s.id), "华联", "张三", "138", "路", "备"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "华联", "新增供应商", "成功"}));

  // The same name is free in the other kind.
  const Partner c = t->SavePartner("customer", named(0, "华联"));
  EXPECT_GT(c.id, 0);
  EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "华联", "新增客户", "成功"}));
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(Partners, SaveRefusalsChangeNothing) {
  TestApp t;
  t.loginAdmin();
  const Partner a = t->SavePartner("supplier", named(0, " 华联 "));
  t->SavePartner("supplier", named(0, "联华"));
  t->SavePartner("customer", named(0, "张三"));
  const auto before = t.rows(
      "SELECT id, name, contact, phone, address, remark FROM supplier UNION ALL SELECT id, name, "
      "contact, phone, address, remark FROM customer");
  const int64_t logs = t.logCount();
  struct Case {
    const char* name;
    std::string kind;
    Partner p;
    std::string want;
  } cases[] = {
      {"blank name", "customer", named(0, " \u3000 ", "某人"), "名称不能为空"},
      {"blank name on edit", "supplier", named(a.id, ""), "名称不能为空"},
      {"bare name of a trimmed one", "supplier", named(0, "华联"), "供应商名称已存在"},
      {"edit onto another's name", "supplier", named(a.id, "联华"), "供应商名称已存在"},
      {"customer duplicate", "customer", named(0, "张三 "), "客户名称已存在"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf([&] { t->SavePartner(c.kind, c.p); }), c.want) << c.name;
  }
  EXPECT_EQ(t.rows("SELECT id, name, contact, phone, address, remark FROM supplier UNION ALL "
                   "SELECT id, name, "
                   "contact, phone, address, remark FROM customer"),
            before);
  EXPECT_EQ(t.logCount(), logs);

  // Names compare exactly, so letter case alone makes a new name.
  t->SavePartner("supplier", named(0, "Acme"));
  EXPECT_EQ(t->SavePartner("supplier", named(0, "acme")).name, "acme");
}

TEST_P(Partners, EditUpdatesAllTextsAndMissingIdCountsAsSuccess) {
  TestApp t;
  t.loginAdmin();
  const Partner a = t->SavePartner("customer", named(0, "张三", "甲", "1", "旧址", "旧注"));
  const Partner edited = t->SavePartner("customer", named(a.id, " 张三丰 ", "", "2", "", "新注"));
  EXPECT_EQ(edited.id, a.id);
  EXPECT_EQ(t.rows("SELECT id, name, contact, phone, address, remark FROM customer"),
            (std::vector<Row>{{std::to_string(a.id), "张三丰", "", "2", "", "新注"}}));
  EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "张三丰", "编辑客户", "成功"}));

  for (const int64_t id : {int64_t{999}, int64_t{-1}}) {
    EXPECT_EQ(t->SavePartner("customer", named(id, "无此人")).id, id);
    EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "无此人", "编辑客户", "成功"}));
  }
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM customer"), "1");
}

TEST_P(Partners, DeleteBlockedByOrdersOfItsOwnKindOnly) {
  TestApp t;
  t.loginAdmin();
  const Partner s = t->SavePartner("supplier", named(0, "华联"));
  const Partner c = t->SavePartner("customer", named(0, "张三"));
  ASSERT_EQ(s.id, c.id);  // same id in both tables, so a cross-kind count would show
  addOrders(t, "purchase_order", "supplier_id", s.id, 3);
  addOrders(t, "purchase_order", "supplier_id", s.id + 1, 1);
  const int64_t logs = t.logCount();

  EXPECT_EQ(errorOf([&] { t->DeletePartner("supplier", s.id); }), "该档案已有 3 张单据，不能删除");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM supplier"), "1");
  EXPECT_EQ(t.logCount(), logs);

  // Purchase orders never block a customer.
  t->DeletePartner("customer", c.id);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM customer"), "0");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "张三", "删除档案", "成功"}));

  const Partner c2 = t->SavePartner("customer", named(0, "李四"));
  addOrders(t, "sale_order", "customer_id", c2.id, 1);
  EXPECT_EQ(errorOf([&] { t->DeletePartner("customer", c2.id); }), "该档案已有 1 张单据，不能删除");

  // Once its orders are gone the supplier can go too.
  t->db()->exec("DELETE FROM purchase_order WHERE supplier_id = ?", {s.id});
  t->DeletePartner("supplier", s.id);
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM supplier"), "0");
  EXPECT_EQ(t.lastLog(), (Row{"boss", "档案", "华联", "删除档案", "成功"}));
  EXPECT_EQ(t.integrity(), "ok");
}

TEST_P(Partners, DeleteOfMissingIdIsRefused) {
  TestApp t;
  t.loginAdmin();
  t->SavePartner("supplier", named(0, "华联"));
  const int64_t logs = t.logCount();
  EXPECT_EQ(errorOf([&] { t->DeletePartner("supplier", 999); }), "档案不存在");
  EXPECT_EQ(t.value("SELECT COUNT(*) FROM supplier"), "1");
  EXPECT_EQ(t.logCount(), logs);
}

}  // namespace
}  // namespace tallybarn
