/*
 * Tests the readers that turn query texts and JSON values into checked arguments, each returning
 * an Expected with either a value or a fixed error text. parse_limit accepts only ASCII decimal
 * digits with at most one leading '+'. An absent limit gives 1, and zero or anything else gives
 * one grammar message. A number that fits in 64 bits but is above the ceiling gives a separate
 * message naming the ceiling. The other readers differ in whether zero is allowed and what an
 * absent text yields.
 */
#include "service/args.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>

namespace kestrum::service {
namespace {

// The ceiling passed to every limit check; its value appears in the exceeds message.
constexpr std::uint64_t kMax = 1000000;
const std::string kNotPositive = "limit must be a positive integer";

struct LimitCase {
  std::optional<std::string> text;
  // Ignored for cases that expect an error.
  std::uint64_t value;  // when error is empty
  std::string error;
};

TEST(ParseLimit, GrammarAndBounds) {
  // 18446744073709551615 is the largest uint64 and so parses and then fails the ceiling; one more
  // overflows and fails as bad grammar instead.
  const LimitCase cases[] = {
      {std::nullopt, 1, ""},
      {"1", 1, ""},
      {"+5", 5, ""},
      {"005", 5, ""},
      {"1000000", 1000000, ""},
      {"1000001", 0, "limit 1000001 exceeds maximum 1000000 (configure endpoints.max_query_limit to raise)"},
      {"18446744073709551615", 0,
       "limit 18446744073709551615 exceeds maximum 1000000 (configure endpoints.max_query_limit to raise)"},
      {"18446744073709551616", 0, kNotPositive},
      {"99999999999999999999999", 0, kNotPositive},
      {"0", 0, kNotPositive},
      {"+0", 0, kNotPositive},
      {"-0", 0, kNotPositive},
      {"-1", 0, kNotPositive},
      {"+", 0, kNotPositive},
      {"-", 0, kNotPositive},
      {"++5", 0, kNotPositive},
      {"", 0, kNotPositive},
      {" 5", 0, kNotPositive},
      {"5 ", 0, kNotPositive},
      {"1.0", 0, kNotPositive},
      {"1e3", 0, kNotPositive},
      {"0x10", 0, kNotPositive},
      {"５", 0, kNotPositive},  // full-width digit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<absent>"));
    // The string_view points into c.text, which lives through this iteration of the loop.
    const auto r = parse_limit(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt, kMax);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), c.value);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(CheckLimit, ZeroAndMaximum) {
  // check_limit applies the same zero and ceiling rules, with the same texts, to a number already
  // parsed.
  EXPECT_EQ(check_limit(0, kMax).error(), kNotPositive);
  EXPECT_TRUE(check_limit(kMax, kMax).ok());
  EXPECT_EQ(check_limit(kMax + 1, kMax).error(),
            "limit 1000001 exceeds maximum 1000000 (configure endpoints.max_query_limit to raise)");
}

TEST(OtherNumberArguments, DefaultsAndZero) {
  // seq allows zero and the whole uint64 range, but still refuses an empty text, "-0" and
  // overflow.
  EXPECT_EQ(parse_seq("0").value(), 0u);
  EXPECT_EQ(parse_seq("+18446744073709551615").value(), 18446744073709551615ull);
  EXPECT_EQ(parse_seq("").error(), "seq must be a non-negative integer");
  EXPECT_EQ(parse_seq("-0").error(), "seq must be a non-negative integer");
  EXPECT_EQ(parse_seq("18446744073709551616").error(), "seq must be a non-negative integer");

  // An absent min_delta defaults to 1, while min_value has no default and refuses absence with its
  // zero message.
  EXPECT_EQ(parse_min_delta(std::nullopt).value(), 1u);
  EXPECT_EQ(parse_min_delta("0").error(), "min_delta must be a positive integer");
  EXPECT_EQ(parse_min_delta("+3").value(), 3u);

  EXPECT_EQ(parse_min_value(std::nullopt).error(), "min_value must be a positive integer");
  EXPECT_EQ(parse_min_value("0").error(), "min_value must be a positive integer");
  EXPECT_EQ(parse_min_value("7").value(), 7u);

  // gap defaults to 0 and accepts 0, but refuses a fraction.
  EXPECT_EQ(parse_gap(std::nullopt).value(), 0u);
  EXPECT_EQ(parse_gap("0").value(), 0u);
  EXPECT_EQ(parse_gap("1.5").error(), "gap must be a non-negative integer");
}

TEST(SplitCommaList, TrimsDropsEmptyKeepsOrderAndDuplicates) {
  using V = std::vector<std::string>;
  // Each piece is trimmed, empty pieces are dropped, and order and duplicates are kept.
  EXPECT_EQ(split_comma_list("a,, b ,a"), (V{"a", "b", "a"}));
  EXPECT_EQ(split_comma_list(""), V{});
  EXPECT_EQ(split_comma_list(" , ,"), V{});
  // U+00A0 and U+3000 are white space; U+200B (zero width space) is not.
  EXPECT_EQ(split_comma_list("\xC2\xA0x\xE3\x80\x80,\t y\n"), (V{"x", "y"}));
  // A zero width space is not trimmed, so it stays part of the item.
  EXPECT_EQ(split_comma_list("\xE2\x80\x8Bz"), (V{"\xE2\x80\x8Bz"}));
}

TEST(JsonArgumentReaders, Kinds) {
  const auto obj = boost::json::parse(
                       R"({"s":"x","n":60,"neg":-1,"f":2.5,"b":true,"nul":null,
                           "arr":["a","b"],"empty":[],"mixed":["a",1]})")
                       .as_object();
  // Yields nullptr for a missing key, which the readers treat like JSON null.
  const auto at = [&](const char* k) { return obj.if_contains(k); };

  // Both a missing value and null succeed with an empty optional rather than an error.
  EXPECT_FALSE(opt_string(nullptr, "tag").value().has_value());
  EXPECT_FALSE(opt_string(at("nul"), "tag").value().has_value());
  EXPECT_EQ(*opt_string(at("s"), "tag").value(), "x");
  EXPECT_EQ(opt_string(at("n"), "time").error(), "argument 'time' must be a string");
  EXPECT_EQ(opt_string(at("arr"), "time").error(), "argument 'time' must be a string");

  // Numbers come back as their JSON text, and booleans and arrays are refused.
  EXPECT_EQ(*opt_num_or_string(at("n"), "samples").value(), "60");
  EXPECT_EQ(*opt_num_or_string(at("neg"), "samples").value(), "-1");
  EXPECT_EQ(*opt_num_or_string(at("f"), "samples").value(), "2.5");
  EXPECT_EQ(*opt_num_or_string(at("s"), "samples").value(), "x");
  EXPECT_EQ(opt_num_or_string(at("b"), "samples").error(), "argument 'samples' must be a string");
  EXPECT_EQ(opt_num_or_string(at("arr"), "samples").error(), "argument 'samples' must be a string");

  // An array of strings is joined with commas; an empty array gives an empty string, and an array
  // with a non-string is refused.
  EXPECT_EQ(*opt_str_or_array(at("arr"), "tag").value(), "a,b");
  EXPECT_EQ(*opt_str_or_array(at("empty"), "tag").value(), "");
  EXPECT_EQ(opt_str_or_array(at("mixed"), "tag").error(),
            "argument 'tag' must be a string or an array of strings");
  EXPECT_EQ(opt_str_or_array(at("n"), "tag").error(),
            "argument 'tag' must be a string or an array of strings");
  EXPECT_FALSE(opt_str_or_array(at("nul"), "tag").value().has_value());
}

}  // namespace
}  // namespace kestrum::service
