// The CSV codec of the goods and inventory files: a writer and a strict reader, with no
// database or file access, so the fuzzer can build it on its own.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tallybarn {

using CsvRecord = std::vector<std::string>;

// A text that is not well-formed CSV; what() says where and why (for diagnostics only).
class CsvParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the writer must enclose the field in double quotes: it contains a comma, a
// double quote, a carriage return or a line feed, it begins with a Unicode white-space
// character, or it is exactly "\.". The empty field is written bare.
bool csvFieldNeedsQuotes(std::string_view field);

// The UTF-8 byte-order mark that every written file begins with.
inline constexpr std::string_view kCsvBom = "\xEF\xBB\xBF";

// Appends one record as encodeCSV writes it, its line feed included: a writer that streams
// its rows gives the same bytes as one that encodes the whole file.
void appendCSVRecord(std::string& out, const CsvRecord& record);

// The whole file: the UTF-8 byte-order mark, then each record with its fields separated by
// commas and ended by one line feed. Quoted fields double their quotes; line breaks inside a
// field are written as they are.
std::string encodeCSV(const std::vector<CsvRecord>& records);

// Reads a whole file. A leading byte-order mark is skipped. Lines end with LF or CR LF (a CR
// right before the end of the text counts as a line end too); a completely empty line is no
// record; records may differ in length; spaces are kept. Inside quotes a doubled quote is one
// quote, and commas and line breaks belong to the field as they stand. Throws
// CsvParseError for a quote inside an unquoted field, text after a closing quote, or a quote
// that is never closed.
std::vector<CsvRecord> parseCSV(std::string_view text);

}  // namespace tallybarn
