// The goods and inventory CSV files: the helpers behind ExportGoodsCSV, ExportInventoryCSV and
// ImportGoodsCSV (the operations themselves are members of App).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_codec.h"

namespace tallybarn {

// The goods import commits after this many records: a crash loses at most one batch, and other
// calls get the connection between two batches.
inline constexpr size_t kImportBatchRows = 500;

// `path` unchanged when it ends with `ext` (given in lower case) ignoring ASCII letter case,
// otherwise `path` + `ext`: "stock" gives "stock.csv", "stock.CSV" stays.
std::string ensureExt(const std::string& path, const std::string& ext);

// Writes the records as encodeCSV() gives them as the whole of `path`, replaced whole or not at
// all (platform::DurableFile). Throws AppError with the system's text ("open /x/y.csv:
// Permission denied").
void writeCSVFile(const std::string& path, const std::vector<CsvRecord>& rows);

// A price or threshold cell: one leading "¥" (U+00A5) removed, white space trimmed, empty as 0,
// otherwise an optional sign, digits with an optional point and fraction, and an optional
// exponent. Nothing for anything else ("1,200", "￥5", "inf", "0x10") or for a value too large
// for a double; a value too small for one reads as 0.
std::optional<double> parseFloatCell(std::string_view text);

}  // namespace tallybarn
