// Readers of the series arguments: the JSON argument object, the follow cursors and the point
// counts.
#include <fmt/format.h>

#include <algorithm>

#include "app_state.hpp"
#include "service/fleet.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

// This shared message is used both for a cursor without a colon and for a cursor with too many
// colons.
constexpr std::string_view kCursorForm = "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE";

// Returns null when the key is absent.
const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->value();
}

// A JSON null is treated as omitted, so "tag": null behaves like no tag.
bool present(const boost::json::value* v) {
  return v != nullptr && !v->is_null();
}

// Splits a cursor that holds a ':' at its first one into (tag, rest).
std::pair<std::string, std::string> split_cursor(std::string_view cursor) {
  // Requires a colon. For example, "web:12" gives ("web", "12") and "web:ab:12" gives ("web",
  // "ab:12").
  const auto colon = cursor.find(':');
  return {std::string(cursor.substr(0, colon)), std::string(cursor.substr(colon + 1))};
}

}  // namespace

// The checks run in a fixed order, and that order decides which single error a bad body reports:
// type first, then from/to, tag, after, fields, the counts and the texts.
platform::Expected<SeriesArgs> parse_series_object(const boost::json::value& value) {
  if (!value.is_object()) return platform::Failure{"request body must be a JSON object"};
  const auto& object = value.get_object();
  SeriesArgs args;

  const auto* type = member(object, "type");
  if (!present(type)) return platform::Failure{"missing required argument: type"};
  if (!type->is_string()) return platform::Failure{"argument 'type' must be a string"};
  args.type = std::string(type->get_string());

  // Series has no time window. Any non-null from or to is rejected.
  if (present(member(object, "from")) || present(member(object, "to"))) {
    return platform::Failure{"series does not accept from or to"};
  }

  auto tag = opt_str_or_array(member(object, "tag"), "tag");
  if (!tag) return platform::Failure{tag.error()};
  if (tag.value()) args.tag = split_comma_list(*tag.value());

  if (const auto* after = member(object, "after"); present(after)) {
    // Views into the argument, the list sized once: a body may hold tens of thousands.
    std::vector<std::string_view> cursors;
    // Splits at every comma and keeps empty pieces. For example, "a:1,,b:2" gives "a:1", "" and
    // "b:2", and the empty piece then fails the colon check. A length of npos takes the rest of
    // the text.
    if (after->is_string()) {
      const std::string_view text = after->get_string();
      cursors.reserve(static_cast<std::size_t>(std::ranges::count(text, ',')) + 1);
      std::size_t start = 0;
      while (true) {
        const auto comma = text.find(',', start);
        cursors.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else if (after->is_array()) {
      cursors.reserve(after->get_array().size());
      for (const auto& item : after->get_array()) {
        if (!item.is_string())
          return platform::Failure{"argument 'after' must be a string or an array of strings"};
        cursors.emplace_back(item.get_string());
      }
    } else {
      return platform::Failure{"argument 'after' must be a string or an array of strings"};
    }
    const auto has_colon = [](std::string_view c) { return c.find(':') != std::string_view::npos; };
    // Every cursor is checked before any is split, which gives split_cursor the colon it requires.
    if (!std::ranges::all_of(cursors, has_colon)) return platform::Failure{std::string(kCursorForm)};
    args.after.reserve(cursors.size());
    for (const auto cursor : cursors) args.after.push_back(split_cursor(cursor));
  }

  auto fields = opt_str_or_array(member(object, "fields"), "fields");
  if (!fields) return platform::Failure{fields.error()};
  if (!fields.value()) return platform::Failure{"missing required argument: fields"};
  args.fields = split_comma_list(*fields.value());

  // samples and limit accept a number or a string and are kept as text. parse_series_count reads
  // them later, once the mode is known.
  for (const auto& [key, slot] : {std::pair{"samples", &args.samples}, std::pair{"limit", &args.limit}}) {
    auto v = opt_num_or_string(member(object, key), key);
    if (!v) return platform::Failure{v.error()};
    *slot = std::move(v.value());
  }
  for (const auto& [key, slot] :
       {std::pair{"tag_contains", &args.tag_contains}, std::pair{"time", &args.time}}) {
    auto v = opt_string(member(object, key), key);
    if (!v) return platform::Failure{v.error()};
    *slot = std::move(v.value());
  }
  return args;
}

// Reads the part after the tag, either SEQUENCE or RUN:SEQUENCE. For example,
// "00000000000000ff:42" gives run 255 and sequence 42. Two or more colons are rejected.
platform::Expected<AfterCursor> parse_after_cursor(std::string_view rest) {
  AfterCursor cursor;
  const auto colons = std::ranges::count(rest, ':');
  if (colons >= 2) return platform::Failure{std::string(kCursorForm)};
  std::string_view sequence = rest;
  if (colons == 1) {
    const auto colon = rest.find(':');
    const auto run = rest.substr(0, colon);
    // Exactly 16 digits are required, and uppercase letters are rejected.
    const bool hex = run.size() == 16 && std::ranges::all_of(run, [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex) return platform::Failure{"after run must be 16 lowercase hex digits"};
    std::uint64_t value = 0;
    // 16 hex digits fill exactly 64 bits, so the accumulation cannot overflow.
    for (const char c : run)
      value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    cursor.run = value;
    sequence = rest.substr(colon + 1);
  }
  const auto n = parse_unsigned(sequence);
  if (!n) return platform::Failure{"after sequence must be a non-negative integer"};
  cursor.sequence = *n;
  return cursor;
}

// An omitted value takes the default, and zero is rejected. The default is also checked against
// max, so a max below the default rejects a request that omits the count.
platform::Expected<std::uint64_t> KestrumService::parse_series_count(OptText value, std::string_view name,
                                                                     std::uint64_t default_value,
                                                                     std::uint64_t max) const {
  std::uint64_t count = default_value;
  if (value) {
    const auto n = parse_unsigned(*value);
    if (!n || *n == 0) return platform::Failure{fmt::format("{} must be a positive integer", name)};
    count = *n;
  }
  if (count > max) {
    return platform::Failure{fmt::format(
        "{} {} exceeds maximum {} (configure endpoints.series_max_points to raise)", name, count, max)};
  }
  return count;
}

}  // namespace kestrum::service
