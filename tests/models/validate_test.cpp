/*
 * Checks validate_tag and validate_event against tables of inputs, each paired with either no
 * error or the exact message expected, so both the wording and the order of the rules are fixed.
 */
#include "models/validate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrum::models {
namespace {

TEST(ValidateTag, RulesInOrderWithExactMessages) {
  const std::string e_acute = "\xc3\xa9";
  std::string e_acutes;
  // 33 copies of the two-byte e_acute make 66 bytes, so the expected "got 66" shows that the limit
  // counts bytes, not repeats.
  for (int i = 0; i < 33; ++i) e_acutes += e_acute;
  struct Case {
    std::string tag;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"WILLOW-HERON", ""},
      {"a", ""},
      {"Az09-_", ""},
      {std::string(64, 'x'), ""},
      {"", "tag must not be empty"},
      {std::string(65, 'x'), "tag must be at most 64 characters, got 65"},
      {e_acutes, "tag must be at most 64 characters, got 66"},  // length before characters
      {"a b", "tag contains invalid character: ' '"},
      {e_acute, "tag contains invalid character: '" + e_acute + "'"},
      {"ok\xe2\x88\x92x", "tag contains invalid character: '\xe2\x88\x92'"},
      {"a.b/c", "tag contains invalid character: '.'"},
      {"a:1", "tag contains invalid character: ':'"},
      {std::string("a\0b", 3), std::string("tag contains invalid character: '\0'", 35)},
      {"x\xff"
       "y",
       "tag contains invalid character: '\xff'"},
  };
  for (const auto& c : cases) {
    const auto r = validate_tag(c.tag);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.tag << ": " << r.error();
    } else {
      // ASSERT_FALSE ends the test before r.error() is read from a result that holds no error.
      ASSERT_FALSE(r) << c.tag;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ValidateEvent, ExactlyStatsOrFinal) {
  EXPECT_TRUE(validate_event("stats"));
  EXPECT_TRUE(validate_event("final"));
  // Each rejected spelling differs from an accepted word only by case, a surrounding space, a
  // missing letter or an extra one, so the match must be exact; the empty string gets the same
  // message with empty quotes.
  for (std::string_view bad : {"Stats", "FINAL", "stats ", " final", "", "stat", "statsx"}) {
    const auto r = validate_event(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "event must be 'stats' or 'final', got '" + std::string(bad) + "'");
  }
}

}  // namespace
}  // namespace kestrum::models
