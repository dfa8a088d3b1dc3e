#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrum::text {
namespace {

TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_TRUE(equals_ignoring_ascii_case("Application/JSON", "application/json"));
  EXPECT_FALSE(equals_ignoring_ascii_case("basic", "basi"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));                // 0x40 and 0x60 are not letters
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
}

TEST(Trim, RemovesOnlyTheGivenBytesAtBothEnds) {
  EXPECT_EQ(trim(" \t a b \r\n", " \t\n\r"), "a b");
  EXPECT_EQ(trim("\v a \f", " \t\n\r"), "\v a \f");
  EXPECT_EQ(trim_ascii_space("\v a \f"), "a");
  EXPECT_EQ(trim_ascii_space(" \t "), "");
  EXPECT_EQ(trim_ascii_space(""), "");
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceCharactersNotOtherBytes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\xC2\xA0"
       "a b"
       "\xE3\x80\x80",
       "a b"},  // no-break space, ideographic space
      {"\xE2\x80\x8A"
       "x"
       "\xE2\x80\xAF\xC2\x85",
       "x"},  // hair space; narrow no-break; next line
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},               // zero width space is not white space
      {"x\xA0", "x\xA0"},  // a stray continuation byte stays
      {"\xC2", "\xC2"},    // a cut-off sequence stays
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(PercentDecode, DecodesHexPairsAndLeavesStrayPercents) {
  struct Case {
    const char* raw;
    bool plus_is_space;
    std::string decoded;
  };
  const Case cases[] = {
      {"a%20b", false, "a b"}, {"%41%6a", false, "Aj"}, {"%4", false, "%4"},
      {"%zz", false, "%zz"},   {"100%", false, "100%"}, {"a+b", false, "a+b"},
      {"a+b", true, "a b"},    {"%2B", true, "+"},      {"%00x", false, std::string("\0x", 2)},
      {"%ff", false, "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.raw, c.plus_is_space), c.decoded) << c.raw;
}
}  // namespace
}  // namespace kestrum::text
