// The business report: sales, purchases and estimated gross profit of a period, by day, by goods
// and by customer, with the goods that did not sell; and the report as one CSV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "csv_codec.h"
#include "records.h"
#include "storage/db.h"

namespace tallybarn {

struct ReportDay {
  std::string date;  // YYYY-MM-DD
  double sales = 0, purchases = 0;
};

struct ReportGoods {
  int64_t goodsId = 0;
  std::string goodsCode, name, unit;
  double num = 0, amount = 0, profit = 0;
};

struct ReportCustomer {
  int64_t customerId = 0;  // 0 for "散客": sales without a customer or whose customer is gone
  std::string name;
  int64_t count = 0;
  double amount = 0;
};

struct IdleGoods {
  int64_t goodsId = 0;
  std::string goodsCode, name;
  double stockNum = 0, costTotal = 0;
};

// The answer of SalesReport. Money is rounded with round2, quantities are as stored; the cost
// of sales and the profits use the goods' cost prices of today, not those of the day of sale.
// Sales and purchases are net: the period's orders less the returns made in the period (by the
// return's own date), in the totals, the days and the tables alike; the counts' gain and loss at
// the cost each count recorded stand apart and are no part of the gross profit.
struct BusinessReport {
  double salesTotal = 0;  // net
  int64_t salesCount = 0;
  double purchaseTotal = 0;  // net
  int64_t purchaseCount = 0;
  double costOfSales = 0, grossProfit = 0;  // of the net quantities sold
  double salesGross = 0, salesReturns = 0;
  int64_t salesReturnCount = 0;
  double purchaseGross = 0, purchaseReturns = 0;
  int64_t purchaseReturnCount = 0;
  double countGain = 0, countLoss = 0, countNet = 0;  // loss as a positive figure
  int64_t countCount = 0;
  std::vector<ReportDay> days;               // every day of the range, in order, zeros included
  std::vector<ReportGoods> topGoods;         // ten by amount, ties by goods code
  std::vector<ReportCustomer> topCustomers;  // ten by amount, ties by name
  std::vector<IdleGoods> idleGoods;          // ten by stock cost value, ties by goods code
  int64_t idleCount = 0;                     // all goods in stock without a sale in the range
  // Money owed: every customer's (supplier's) balance now, and the period's money in and out
  // (paid on orders, receipts or payments, refunds of returns).
  double receivable = 0, payable = 0, moneyIn = 0, moneyOut = 0;
  double receiptTotal = 0, paymentTotal = 0;
  int64_t receiptCount = 0, paymentCount = 0;
};

void to_json(Json& j, const ReportDay& v);
void to_json(Json& j, const ReportGoods& v);
void to_json(Json& j, const ReportCustomer& v);
void to_json(Json& j, const IdleGoods& v);
void to_json(Json& j, const BusinessReport& v);

// A checked period: both ends as "YYYY-MM-DD" and every day from the one to the other.
struct ReportPeriod {
  std::string start, end;
  std::vector<std::string> days;
};

// The longest period a report covers, in days: a leap year.
inline constexpr int kMaxReportDays = 366;

// Trims both dates and checks them, failing with AppError "请选择正确的起止日期" (a date
// missing or no day of the calendar), "开始日期不能晚于结束日期" or "统计区间不能超过 366 天".
ReportPeriod reportPeriod(const std::string& startDate, const std::string& endDate);

// The report of the period: orders created from start " 00:00:00" to end " 23:59:59". Every
// query runs under one hold of the connection, so the figures agree with each other. Throws
// DbError. REQUIRES: not called inside a transaction.
BusinessReport readReport(Db& db, const ReportPeriod& period);

// The CSV records of the report file: a title row with the period, then the summary, the days
// and the three tables, each under its own heading, separated by empty rows.
std::vector<CsvRecord> reportRecords(const BusinessReport& r, const std::string& startDate,
                                     const std::string& endDate);

}  // namespace tallybarn
