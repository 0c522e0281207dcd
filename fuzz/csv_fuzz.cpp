// libFuzzer target for the CSV reader: any input either parses or throws CsvParseError, and
// whatever parses comes back unchanged through the writer and the reader again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "csv_codec.h"

using tallybarn::CsvParseError;
using tallybarn::CsvRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CsvRecord> records;
  try {
    records = tallybarn::parseCSV(text);
  } catch (const CsvParseError&) {
    return 0;
  }
  // A record of one empty field is written as an empty line, which reads as no record: the
  // one shape the writer cannot carry.
  std::vector<CsvRecord> expected;
  for (auto& r : records) {
    if (!(r.size() == 1 && r[0].empty())) expected.push_back(std::move(r));
  }
  std::vector<CsvRecord> again;
  try {
    again = tallybarn::parseCSV(tallybarn::encodeCSV(expected));
  } catch (const CsvParseError&) {
    std::abort();  // the writer produced text its own reader refuses
  }
  if (again != expected) std::abort();
  return 0;
}
