#include "auth/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrum::auth {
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

}  // namespace
}  // namespace kestrum::auth
