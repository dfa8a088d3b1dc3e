#include "service/args.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "platform/json/writer.hpp"

namespace kestrum::service {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

constexpr std::string_view kLimitNotPositive = "limit must be a positive integer";

Failure limit_too_large(std::uint64_t limit, std::uint64_t max) {
  return Failure{
      fmt::format("limit {} exceeds maximum {} (configure endpoints.max_query_limit to raise)", limit, max)};
}

Checked<std::uint64_t> positive(std::string_view text, std::string_view message) {
  const auto v = parse_unsigned(text);
  if (!v || *v == 0) return Failure{std::string(message)};
  return *v;
}

}  // namespace

CheckedVoid check_limit(std::uint64_t limit, std::uint64_t max) {
  if (limit == 0) return Failure{std::string(kLimitNotPositive)};
  if (limit > max) return limit_too_large(limit, max);
  return passed();
}

Checked<std::uint64_t> parse_limit(OptText text, std::uint64_t max) {
  if (!text) return std::uint64_t{1};
  auto v = positive(*text, kLimitNotPositive);
  if (!v) return v;
  if (auto c = check_limit(v.value(), max); !c) return Failure{c.error()};
  return v;
}

Checked<std::uint64_t> parse_seq(std::string_view text) {
  const auto v = parse_unsigned(text);
  if (!v) return Failure{"seq must be a non-negative integer"};
  return *v;
}

Checked<std::uint64_t> parse_min_delta(OptText text) {
  if (!text) return std::uint64_t{1};
  return positive(*text, "min_delta must be a positive integer");
}

Checked<std::uint64_t> parse_min_value(OptText text) {
  if (!text) return Failure{"min_value must be a positive integer"};
  return positive(*text, "min_value must be a positive integer");
}

Checked<std::uint64_t> parse_gap(OptText text) {
  if (!text) return std::uint64_t{0};
  const auto v = parse_unsigned(*text);
  if (!v) return Failure{"gap must be a non-negative integer"};
  return *v;
}

Checked<storage::QueryDirection> parse_direction(std::string_view text) {
  if (text == "forward") return storage::QueryDirection::Forward;
  if (text == "backward") return storage::QueryDirection::Backward;
  return Failure{fmt::format("invalid direction '{}': must be 'forward' or 'backward'", text)};
}

namespace {

// Length of the UTF-8 white-space character starting at `p` (0 when there is none). White
// space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000.
std::size_t space_at(std::string_view s, std::size_t p) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[p + k]); };
  const std::size_t left = s.size() - p;
  if (left >= 1 && ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20)) return 1;
  if (left >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (left >= 3) {
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return b(2) >= 0x80 ? 3 : 0;                               // U+2000..200A, 2028, 2029, 202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Start offset of the last code point of s[0, end).
std::size_t last_char_start(std::string_view s, std::size_t end) {
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  return p;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t p = last_char_start(text, end);
    if (p < begin || space_at(text, p) != end - p) break;
    end = p;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const auto piece =
        trim_unicode_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

namespace {

Failure must_be_string(std::string_view key) {
  return Failure{fmt::format("argument '{}' must be a string", key)};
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

Checked<std::optional<std::string>> opt_string(const boost::json::value* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return must_be_string(key);
  return std::optional<std::string>{std::string(value->get_string())};
}

Checked<std::optional<std::string>> opt_num_or_string(const boost::json::value* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (value->is_string()) return std::optional<std::string>{std::string(value->get_string())};
  if (value->is_number()) return std::optional<std::string>{number_text(*value)};
  return must_be_string(key);
}

Checked<std::optional<std::string>> opt_str_or_array(const boost::json::value* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (value->is_string()) return std::optional<std::string>{std::string(value->get_string())};
  const Failure bad{fmt::format("argument '{}' must be a string or an array of strings", key)};
  if (!value->is_array()) return bad;
  std::string joined;
  bool first = true;
  for (const auto& item : value->get_array()) {
    if (!item.is_string()) return bad;
    if (!first) joined += ',';
    joined += std::string_view(item.get_string());
    first = false;
  }
  return std::optional<std::string>{std::move(joined)};
}

}  // namespace kestrum::service
