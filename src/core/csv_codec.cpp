// The CSV writer and the strict CSV reader of the goods and inventory files.
#include "csv_codec.h"

#include <cstdint>

#include "text.h"

namespace tallybarn {
namespace {

void appendField(std::string& out, std::string_view field) {
  if (!csvFieldNeedsQuotes(field)) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {
    if (s_.substr(0, kCsvBom.size()) == kCsvBom) pos_ = kCsvBom.size();
  }

  std::vector<CsvRecord> readAll() {
    std::vector<CsvRecord> records;
    while (pos_ < s_.size()) {
      if (size_t len = lineEndAt(pos_)) {
        pos_ += len;  // an empty line is no record
        ++line_;
        continue;
      }
      records.push_back(readRecord());
    }
    return records;
  }

 private:
  // The length of the line end at `at` (LF, CR LF, or a CR that ends the text), else 0.
  size_t lineEndAt(size_t at) const {
    if (at >= s_.size()) return 0;
    if (s_[at] == '\n') return 1;
    if (s_[at] == '\r') {
      if (at + 1 == s_.size()) return 1;
      if (s_[at + 1] == '\n') return 2;
    }
    return 0;
  }

  [[noreturn]] void fail(const char* why) const {
    throw CsvParseError("line " + std::to_string(line_) + ": " + why);
  }

  // Reads fields up to and including the line end (or the end of the text).
  CsvRecord readRecord() {
    CsvRecord record;
    for (;;) {
      const bool quoted = pos_ < s_.size() && s_[pos_] == '"';
      record.push_back(quoted ? readQuoted() : readBare());
      if (pos_ >= s_.size()) return record;
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // The field readers stop only at a comma, a line end or the end of the text.
      pos_ += lineEndAt(pos_);
      ++line_;
      return record;
    }
  }

  std::string readBare() {
    const size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ',' && lineEndAt(pos_) == 0) {
      if (s_[pos_] == '"') fail("bare quote in an unquoted field");
      ++pos_;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  std::string readQuoted() {
    ++pos_;  // the opening quote
    std::string field;
    for (;;) {
      if (pos_ >= s_.size()) fail("quoted field never closed");
      const char c = s_[pos_];
      if (c == '"') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
          field += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] != ',' && lineEndAt(pos_) == 0) {
          fail("text after the closing quote");
        }
        return field;
      }
      if (c == '\n') ++line_;
      field += c;
      ++pos_;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int64_t line_ = 1;
};

}  // namespace

bool csvFieldNeedsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return startsWithWhiteSpace(field);
}

void appendCSVRecord(std::string& out, const CsvRecord& record) {
  for (size_t i = 0; i < record.size(); ++i) {
    if (i > 0) out += ',';
    appendField(out, record[i]);
  }
  out += '\n';
}

std::string encodeCSV(const std::vector<CsvRecord>& records) {
  std::string out(kCsvBom);
  for (const auto& record : records) appendCSVRecord(out, record);
  return out;
}

std::vector<CsvRecord> parseCSV(std::string_view text) { return Reader(text).readAll(); }

}  // namespace tallybarn
