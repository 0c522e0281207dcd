// The CSV codec: when the writer quotes, the exact bytes it writes, and what the strict reader
// accepts and refuses.
#include "csv_codec.h"

#include <gtest/gtest.h>

namespace tallybarn {
namespace {

using Records = std::vector<CsvRecord>;

// A leading blank asks for quotes but a trailing one does not, and white space is judged by code
// point, so U+3000 counts while U+200B does not. The `\.` rule applies only when those two
// characters are the whole field.
TEST(CsvWriter, QuotesOnlyWhereAReaderWouldMisreadTheField) {
  struct Case {
    std::string field;
    bool quoted;
  } cases[] = {
      {"", false},
      {"SP001", false},
      {"螺丝", false},
      {"trailing ", false},
      {"a,b", true},
      {"say \"hi\"", true},
      {"a\rb", true},
      {"a\nb", true},
      {" lead", true},
      {"\tlead", true},
      {"\xC2\xA0nbsp", true},             // U+00A0
      {"\xE3\x80\x80ideographic", true},  // U+3000
      {"\xE2\x80\xAFnarrow", true},       // U+202F
      {"\xE2\x80\x8Bzero-width", false},  // U+200B is no white space
      {"\\.", true},
      {"\\.x", false},
      {"x\\.", false},
      {"\xFF\xFE", false},  // not UTF-8: no white space either
  };
  for (const auto& c : cases) {
    // The cases have no names, so the brackets make blanks at either end of a failing field
    // visible.
    EXPECT_EQ(csvFieldNeedsQuotes(c.field), c.quoted) << "field [" << c.field << "]";
  }
}

TEST(CsvWriter, WritesTheBomLineFeedsAndDoubledQuotes) {
  const Records records = {
      {"商品编码", "名称"},
      {"SP001", "螺丝, 十字", " M4", "说\"明\"", "", "\\.", "两行\n备注", "回车\r"},
      {},
      {""},
  };
  // A record with no fields and a record with one empty field both come out as a bare line feed,
  // so the file cannot tell them apart.
  EXPECT_EQ(encodeCSV(records),
            "\xEF\xBB\xBF"
            "商品编码,名称\n"
            "SP001,\"螺丝, 十字\",\" M4\",\"说\"\"明\"\"\",,\"\\.\",\"两行\n备注\",\"回车\r\"\n"
            "\n"
            "\n");
  EXPECT_EQ(encodeCSV({}), "\xEF\xBB\xBF");
}

// A CR is dropped only before a line feed or at the end of the text: `a,b\r` ends in `b`, while
// `a\rb` keeps its CR.
TEST(CsvReader, ReadsWhatTheFormatAllows) {
  struct Case {
    const char* name;
    // Texts holding the mark are split into adjacent literals because a hex escape takes in every
    // hex digit after it, and `\xBF` would swallow the `a`.
    std::string text;
    Records want;
  } cases[] = {
      {"plain", "a,b\nc\n", {{"a", "b"}, {"c"}}},
      {"no final line end", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"CR LF line ends", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"CR before the end of the text", "a,b\r", {{"a", "b"}}},
      {"byte-order mark skipped",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{"a", "b"}}},
      {"only one mark skipped",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a\n",
       {{"\xEF\xBB\xBF"
         "a"}}},
      {"empty text", "", {}},
      {"only the mark", "\xEF\xBB\xBF", {}},
      {"empty lines are no records", "\n\na\n\r\n\nb\n\n", {{"a"}, {"b"}}},
      {"records of any length", "a\nb,c,d\ne,f\n", {{"a"}, {"b", "c", "d"}, {"e", "f"}}},
      {"spaces kept", " a , b\n", {{" a ", " b"}}},
      {"empty fields", ",,\na,\n", {{"", "", ""}, {"a", ""}}},
      {"a line of blanks is a record", "  \n", {{"  "}}},
      {"lone CR inside a bare field", "a\rb,c\n", {{"a\rb", "c"}}},
      {"quoted separators and quotes",
       "\"a,b\",\"c\nd\",\"e\"\"f\",\"\"\n",
       {{"a,b", "c\nd", "e\"f", ""}}},
      {"line breaks inside quotes kept as they are", "\"a\r\nb\"\r\nc", {{"a\r\nb"}, {"c"}}},
      {"quoted last field without line end", "x,\"y\"", {{"x", "y"}}},
      {"quoted field then CR LF", "\"x\"\r\n\"y\"\r\n", {{"x"}, {"y"}}},
      {"quoted \\.", "\"\\.\"\n", {{"\\."}}},
  };
  for (const auto& c : cases) {
    Records got;
    // If the parse throws, `got` stays empty, which equals the expected value of the empty-text
    // cases; only this check would catch those.
    EXPECT_NO_THROW(got = parseCSV(c.text)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(CsvReader, RefusesMalformedText) {
  // A quote may open a field only as its first character, and only a separator, a line end or the
  // end of the text may follow the closing one.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"quote inside a bare field", "a\"b,c\n"},
      {"quote at the end of a bare field", "ab\",c\n"},
      {"text after the closing quote", "\"a\"b,c\n"},
      {"space after the closing quote", "\"a\" ,b\n"},
      {"quote never closed", "a,\"b\nc,d\n"},
      {"quote never closed at the end", "\""},
      {"bad record after good ones", "a,b\nc,d\ne\"\n"},
  };
  for (const auto& c : cases) {
    // An error in the last record fails the whole call, so the caller gets none of the good
    // records before it.
    EXPECT_THROW(parseCSV(c.text), CsvParseError) << c.name;
  }
}

TEST(CsvCodec, WrittenRecordsReadBackUnchanged) {
  // Only records that survive the trip belong here: `{}` and `{""}` are written as empty lines,
  // which the reader skips, whereas three empty fields become `,,` and return as three.
  const Records records = {
      {"商品编码", "商品名称", "规格"},
      {"SP001", "螺丝, 十字", " M4", "说\"明\"", "", "\\.", "两行\r\n备注", "\"", ",", "\r"},
      {"", "", ""},
      {"\xE3\x80\x80全角空格开头", "结尾空格 ", "\t"},
  };
  EXPECT_EQ(parseCSV(encodeCSV(records)), records);
}

}  // namespace
}  // namespace tallybarn
