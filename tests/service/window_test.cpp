/*
 * Table-driven test of parse_window_selection with a sample limit of 100: each case gives optional
 * samples, from and to strings and expects either a WindowSelection or an exact error message.
 * With nothing given, the default is 60 samples.
 */
#include "service/window.hpp"

#include <gtest/gtest.h>

namespace kestrum::service {
namespace {

using storage::WindowSelection;

TEST(ParseWindowSelection, Cases) {
  struct Case {
    std::optional<std::string> samples, from, to;
    std::optional<WindowSelection> want;
    std::string error;
  };
  // An empty optional stands for an absent parameter; an empty string still counts as given, so
  // "5" with from "" is refused.
  const std::optional<std::string> no;
  const Case cases[] = {
      {no, no, no, WindowSelection{60, {}, {}}, ""},
      {"+7", no, no, WindowSelection{7, {}, {}}, ""},
      {"100", no, no, WindowSelection{100, {}, {}}, ""},
      {"101", no, no, {}, "samples 101 exceeds maximum 100 (configure endpoints.max_query_limit to raise)"},
      {"0", no, no, {}, "samples must be a positive integer"},
      {"x", no, "2026-01-01T00:00:00Z", {}, "samples cannot be combined with from or to"},
      {"5", "", no, {}, "samples cannot be combined with from or to"},
      {no, "1970-01-01T00:00:01Z", no, WindowSelection{{}, 1000000000, {}}, ""},
      {no, "1970-01-01T00:00:01Z", "1970-01-01T01:00:01+01:00", WindowSelection{{}, 1000000000, 1000000000},
       ""},
      {no, "bad", "worse", {}, "timestamp is not valid RFC 3339: 'bad'"},
      {no, no, "worse", {}, "timestamp is not valid RFC 3339: 'worse'"},
      {no, "1970-01-01T00:00:02Z", "1970-01-01T00:00:01Z", {}, "from is after to"},
  };
  const auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  for (const auto& c : cases) {
    // 100 is the maximum sample count, so "100" passes and "101" fails.
    const auto r = parse_window_selection(opt(c.samples), opt(c.from), opt(c.to), 100);
    if (c.want) {
      // Stops the test before value() is read on an error result, printing that error.
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *c.want);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace kestrum::service
