// The CSV writer and the strict CSV reader of the goods and inventory files.
#include "csv_codec.h"

#include <cstdint>

namespace tallybarn {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The first code point of UTF-8 text, or -1 when the text is empty or does not begin with a
// well-formed sequence (such a field is simply not treated as beginning with white space).
int32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return -1;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int len = 0;
  int32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return -1;
  }
  if (s.size() < static_cast<size_t>(len)) return -1;
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

// The Unicode White_Space property (the same set trim() removes).
bool isWhiteSpace(int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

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
    if (s_.substr(0, kBom.size()) == kBom) pos_ = kBom.size();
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
  return isWhiteSpace(firstCodePoint(field));
}

std::string encodeCSV(const std::vector<CsvRecord>& records) {
  std::string out(kBom);
  for (const auto& record : records) {
    for (size_t i = 0; i < record.size(); ++i) {
      if (i > 0) out += ',';
      appendField(out, record[i]);
    }
    out += '\n';
  }
  return out;
}

std::vector<CsvRecord> parseCSV(std::string_view text) { return Reader(text).readAll(); }

}  // namespace tallybarn
