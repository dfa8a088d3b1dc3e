#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrum::text {
namespace {

#define R "\xEF\xBF\xBD"

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xFF", R},
      {"\x80x", R "x"},  // lone continuation byte
      {"\xE2\x82", R},   // cut-off sequence: one replacement
      {"\xE2\x82"
       "A",
       R "A"},                         // the byte that breaks it is kept
      {"\xF0\x9F\x98", R},             // cut-off four-byte sequence
      {"\xC0\xAF", R R},               // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", R R R},         // overlong three-byte form
      {"\xED\xA0\x80", R R R},         // surrogate
      {"\xF4\x90\x80\x80", R R R R},   // above U+10FFFF
      {"\xC3\xA9\xC3", "\xC3\xA9" R},  // valid, then cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

#undef R

TEST(Utf8Fault, DescribesTheFirstFault) {
  struct Case {
    std::string bytes;
    std::optional<std::string> fault;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain {\"json\"}", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},  // é € 😀
      {"\xFF", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong lead
      {"\xC3"
       "A",
       "invalid utf-8 sequence of 1 bytes from index 0"},                  // bad second byte
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"x\xE2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 1"},  // bad third byte
      {"\xF0\x9F\x98"
       "A",
       "invalid utf-8 sequence of 3 bytes from index 0"},                      // bad fourth byte
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"{\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xF0\x9F", "incomplete utf-8 byte sequence from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      // Long ASCII runs are read a word at a time: faults and sequences on and across word edges.
      {"0123456789abcdef\xFF", "invalid utf-8 sequence of 1 bytes from index 16"},
      {"0123456789abcde\xFF", "invalid utf-8 sequence of 1 bytes from index 15"},
      {"01234567\xE2\x82", "incomplete utf-8 byte sequence from index 8"},
      {"0123456\xC3\xA9"
       "9abcdefgh\xE2\x82\xAC",
       std::nullopt},
      {"0123456\xC3\xA9"
       "9abcdefgh\x80"
       "0123456789",
       "invalid utf-8 sequence of 1 bytes from index 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_fault(c.bytes), c.fault) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace kestrum::text
