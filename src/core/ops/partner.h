// Suppliers and customers: the fixed record of each partner kind, the one place a kind text
// becomes table and column names.
#pragma once

#include <string>

namespace tallybarn {

// What differs between the two kinds of partner. Every name here is a fixed literal.
struct PartnerTable {
  const char* table;       // "supplier" / "customer"
  const char* label;       // "供应商" / "客户", for messages and log details
  const char* orderTable;  // the orders that refer to a partner of this kind
  const char* refColumn;   // their column holding the partner's id
};

// The record of kind "supplier" or "customer", compared exactly (no trimming, no case folding).
// Throws AppError("档案类型不正确") for any other text.
const PartnerTable& partnerTable(const std::string& kind);

}  // namespace tallybarn
