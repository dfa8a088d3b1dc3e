/*
 * Parses query arguments from text into platform::Expected values that carry a message on failure,
 * and reads JSON argument values as optional strings. parse_unsigned is the shared digit parser;
 * positive, check_limit and the parse_* functions add defaults and range rules on top of it.
 * split_comma_list splits and trims name lists.
 */
#include "service/args.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "platform/json/writer.hpp"
#include "platform/text/text.hpp"

namespace kestrum::service {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::size_t i = 0;
  // One leading '+' is allowed; an empty text or a lone "+" is rejected, as is any sign, space or
  // other non-digit.
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects the digit when value * 10 + digit would exceed the largest uint64,
    // 18446744073709551615: with value 1844674407370955161, digit 5 passes since (kMax - 5) / 10
    // equals value, giving the maximum, while digit 6 fails since (kMax - 6) / 10 is one less.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

constexpr std::string_view kLimitNotPositive = "limit must be a positive integer";

platform::Failure limit_too_large(std::uint64_t limit, std::uint64_t max) {
  return platform::Failure{
      fmt::format("limit {} exceeds maximum {} (configure endpoints.max_query_limit to raise)", limit, max)};
}

platform::Expected<std::uint64_t> positive(std::string_view text, std::string_view message) {
  const auto v = parse_unsigned(text);
  // Zero is rejected with the same message as unparsable text.
  if (!v || *v == 0) return platform::Failure{std::string(message)};
  return *v;
}

}  // namespace

platform::Expected<platform::Unit> check_limit(std::uint64_t limit, std::uint64_t max) {
  if (limit == 0) return platform::Failure{std::string(kLimitNotPositive)};
  if (limit > max) return limit_too_large(limit, max);
  return platform::passed();
}

platform::Expected<std::uint64_t> parse_limit(OptText text, std::uint64_t max) {
  // An absent limit means 1.
  if (!text) return std::uint64_t{1};
  auto v = positive(*text, kLimitNotPositive);
  if (!v) return v;
  // A positive limit above max fails with the message naming the configuration key.
  if (auto c = check_limit(v.value(), max); !c) return platform::Failure{c.error()};
  return v;
}

platform::Expected<std::uint64_t> parse_seq(std::string_view text) {
  const auto v = parse_unsigned(text);
  // Unlike the limit, seq may be zero and has no default.
  if (!v) return platform::Failure{"seq must be a non-negative integer"};
  return *v;
}

platform::Expected<std::uint64_t> parse_min_delta(OptText text) {
  if (!text) return std::uint64_t{1};
  return positive(*text, "min_delta must be a positive integer");
}

platform::Expected<std::uint64_t> parse_min_value(OptText text) {
  // Unlike min_delta, an absent min_value is an error, not a default.
  if (!text) return platform::Failure{"min_value must be a positive integer"};
  return positive(*text, "min_value must be a positive integer");
}

platform::Expected<std::uint64_t> parse_gap(OptText text) {
  // An absent gap means 0, and zero is accepted.
  if (!text) return std::uint64_t{0};
  const auto v = parse_unsigned(*text);
  if (!v) return platform::Failure{"gap must be a non-negative integer"};
  return *v;
}

platform::Expected<storage::QueryDirection> parse_direction(std::string_view text) {
  // Matches exactly, so letter case counts.
  if (text == "forward") return storage::QueryDirection::Forward;
  if (text == "backward") return storage::QueryDirection::Backward;
  return platform::Failure{fmt::format("invalid direction '{}': must be 'forward' or 'backward'", text)};
}

// Items are trimmed of Unicode white space and empty ones are dropped: " a, ,b," gives "a" and
// "b", since " " and the text after the last comma trim to nothing.
std::vector<std::string> split_comma_list(std::string_view text) {
  const auto each_item = [text](auto&& take) {
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      const auto piece = text::trim_unicode_space(
          text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
      if (!piece.empty()) take(piece);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  };
  // Counted first, so that a list of a hundred thousand names is allocated once, at its size.
  std::size_t count = 0;
  // Both passes run the same splitting, so the count matches the items taken.
  each_item([&](std::string_view) { ++count; });
  std::vector<std::string> items;
  items.reserve(count);
  each_item([&](std::string_view piece) { items.emplace_back(piece); });
  return items;
}

namespace {

platform::Failure must_be_string(std::string_view key) {
  return platform::Failure{fmt::format("argument '{}' must be a string", key)};
}

// Compact JSON text of a number as the JSON writer prints it: integers exactly, any other
// number in its shortest round-trip form with a fraction or an exponent (1e2 -> "100.0").
std::string number_text(const boost::json::value& v) {
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_int64()) return std::to_string(v.get_int64());
  std::string s;
  json::append_double(s, v.get_double());
  return s;
}

}  // namespace

platform::Expected<std::optional<std::string>> opt_string(const boost::json::value* value,
                                                          std::string_view key) {
  // An absent key and a JSON null both mean no value.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return must_be_string(key);
  return std::optional<std::string>{std::string(value->get_string())};
}

platform::Expected<std::optional<std::string>> opt_num_or_string(const boost::json::value* value,
                                                                 std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (value->is_string()) return std::optional<std::string>{std::string(value->get_string())};
  // A number is taken as its JSON text, so 5 becomes "5".
  if (value->is_number()) return std::optional<std::string>{number_text(*value)};
  return must_be_string(key);
}

platform::Expected<std::optional<std::string>> opt_str_or_array(const boost::json::value* value,
                                                                std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (value->is_string()) return std::optional<std::string>{std::string(value->get_string())};
  // An array of strings is joined with commas, ["a","b"] giving "a,b"; an empty array gives an
  // empty string, not an absent value.
  const platform::Failure bad{fmt::format("argument '{}' must be a string or an array of strings", key)};
  if (!value->is_array()) return bad;
  std::string joined;
  bool first = true;
  for (const auto& item : value->get_array()) {
    // Any non-string element fails the whole argument.
    if (!item.is_string()) return bad;
    if (!first) joined += ',';
    joined += std::string_view(item.get_string());
    first = false;
  }
  return std::optional<std::string>{std::move(joined)};
}

}  // namespace kestrum::service
