// Trimming, code points and the two number formats.
#include "text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "test_app.h"

namespace tallybarn {
namespace {

// Trimming follows Unicode's White_Space property: U+200B looks blank but lacks it, so it stays.
// Bytes that are not valid UTF-8 count as content, so the spaces around 0xFF go and the byte
// itself is kept.
TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"ascii", " \t\r\nabc \n", "abc"},
      {"ideographic space", "\u3000张三\u3000", "张三"},
      {"no-break space", "\u00A0x\u00A0", "x"},
      {"other unicode spaces", "\u2003\u202F\u205F\u1680a\u2028\u2029\u0085", "a"},
      {"inner spaces kept", " a b ", "a b"},
      {"only spaces", " \u3000 ", ""},
      {"zero-width space is no white space", "\u200Bx", "\u200Bx"},
      {"invalid byte stops trimming", " \xFF ", "\xFF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.name;
}

TEST(CodePointCount, CountsCharactersNotBytes) {
  EXPECT_EQ(codePointCount("abc"), 3u);
  EXPECT_EQ(codePointCount("货栈宝"), 3u);
  EXPECT_EQ(codePointCount("😀a"), 2u);
  // 0xFF and 0xFE never occur in valid UTF-8, so each stray byte counts as one character.
  EXPECT_EQ(codePointCount("\xFF\xFE"), 2u);
}

TEST(CutForDisplay, KeepsWholeCharactersAndMarksTheCut) {
  // The limit counts characters without the mark: "abcd" at 3 keeps three and gains "…" on top.
  // The last input is split into two literals because "b" is a hex digit and would otherwise be
  // read as part of the \xFE escape.
  const struct {
    std::string in;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc…"},
      {"货栈宝数据库", 3, "货栈宝…"},
      {"", 0, ""},
      // An invalid byte counts as one character.
      {"a\xFF\xFE"
       "b",
       2, "a\xFF…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutForDisplay(c.in, c.max), c.want) << c.in;
}

// The limit of 4 applies to each quoted part by itself, and an unclosed quote runs to the end of
// the text.
TEST(CutQuotedParts, CutsWhatIsQuotedAndKeepsTheRest) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"could not translate host name \"abcdefgh\" to address: unknown",
       "could not translate host name \"abcd…\" to address: unknown"},
      {"\"abc\" and \"abcdefg\"", "\"abc\" and \"abcd…\""},
      {"unclosed \"abcdefg", "unclosed \"abcd…"},
      {"nothing quoted", "nothing quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(cutQuotedParts(c.in, 4), c.want) << c.in;
}

// These values match scaling by 100 and rounding halves away from zero. In doubles 1.005 * 100
// falls just below 100.5 and goes down to 1, while 2.675 * 100 comes out as exactly 267.5 and goes
// up to 2.68. A result of -0 would also pass for 0, since the two compare equal.
TEST(Round2, HalfAwayFromZeroOnTheBinaryValue) {
  struct Case {
    double in, want;
  } cases[] = {
      {0.125, 0.13}, {-0.125, -0.13}, {1.005, 1},  {7.5, 7.5},
      {2.675, 2.68}, {0, 0},          {-0.004, 0}, {1e300, 1e300},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.want) << c.in;
}

TEST(TrimNum, IntegersBareOthersWithTwoDecimals) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {12, "12"},      {-3, "-3"},      {-0.0, "0"}, {12.5, "12.50"}, {0.375, "0.38"},
      {0.125, "0.12"}, {2.5, "2.50"},   {-4, "-4"},  {37.5, "37.50"}, {1e15, "1000000000000000"},
      {0.333, "0.33"}, {-2.5, "-2.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimNum(c.in), c.want) << c.in;
}

TEST(DecodeBase64, StandardAlphabetWithOrWithoutPadding) {
  const struct {
    const char* text;
    // nullopt means refused input, which keeps it apart from the valid empty result of "". A lone
    // "Q" carries only 6 bits, too few for a byte.
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QQ", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/8=", "\xFB\xFF"},
      {"Q", std::nullopt},
      {"QU*D", std::nullopt},
      {"QU JD", std::nullopt},
      {"QUJD\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
}

// The desktop shell runs under the desktop's locale; a decimal comma must not leak into files.
TEST(TrimNum, IgnoresTheLocale) {
#ifdef _WIN32
  // Windows carries every locale; its names differ from the POSIX ones.
  ASSERT_TRUE(std::setlocale(LC_NUMERIC, "German_Germany.1252"));
#else
  // A German locale compiled into a scratch folder needs no root (the locales package).
  testing::TempDir dir;
  const std::string cmd =
      "localedef -i de_DE -f UTF-8 '" + (dir.path() / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
  // Must come before setlocale, which searches this folder for the locale just built.
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_TRUE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"));
#endif
  // Shows that printf really writes a comma now; without this the checks below could pass under a
  // locale that changes nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  ASSERT_STREQ(probe, "2,5") << "the locale has a decimal comma";
  EXPECT_EQ(trimNum(2.5), "2.50");
  EXPECT_EQ(trimNum(0.125), "0.12");
  EXPECT_EQ(trimNum(-1234.5), "-1234.50");
  // The locale belongs to the whole process, so later tests would inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
#ifndef _WIN32
  unsetenv("LOCPATH");
#endif
}

}  // namespace
}  // namespace tallybarn
