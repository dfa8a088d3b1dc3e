#include "platform/json/parse.hpp"

#include <fmt/format.h>
#include <boost/json/parser.hpp>

#include <vector>

#include "platform/json/writer.hpp"

namespace kestrum::json {
namespace {

// Line and column (both 1-based; column counts bytes) of the byte at `pos`, or of the last
// byte when `pos` is the end of the text (column 0 on an empty line).
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t pos, bool at_end) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t stop = std::min(pos, text.size());
  for (std::size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = at_end ? stop - line_start : stop - line_start + 1;
  return {line, column};
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names a syntax fault from where it happened: the text before `pos` is a valid JSON prefix, so
// a small scan recovers whether the fault lies in a string or number, or where in an object or
// array the parser stood.
std::string_view syntax_fault(std::string_view text, std::size_t pos) {
  std::vector<char> open;
  bool in_string = false;
  bool escaped = false;
  char last = 0;  // last significant byte outside strings ('"' for a string that ended)
  std::size_t last_at = 0;
  bool key_pending = false;  // inside an object, a key string was just completed
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
        key_pending = !open.empty() && open.back() == '{' && (last == '{' || last == ',');
        last = '"';
      }
      continue;
    }
    if (is_space(c)) continue;
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c == '{' || c == '[') open.push_back(c);
    if ((c == '}' || c == ']') && !open.empty()) open.pop_back();
    if (c == ':') key_pending = false;
    last = c;
    last_at = i;
  }
  if (in_string) return "invalid character in string";
  const char here = pos < text.size() ? text[pos] : 0;
  // The token that ends right before the fault: a number cut short or followed by a stray
  // byte is an invalid number; a literal (true, false, null) followed by one, a bad ident.
  std::size_t start = std::min(pos, text.size());
  const auto number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  while (start > 0 && number_char(text[start - 1])) --start;
  const bool adjacent = last != 0 && last_at + 1 == pos;
  const bool letter_before = start > 0 && text[start - 1] >= 'a' && text[start - 1] <= 'z';
  const bool in_number = adjacent && start < pos && !letter_before &&
                         ((text[start] >= '0' && text[start] <= '9') || text[start] == '-');
  if (in_number) {
    const bool unfinished = last == '-' || last == '+' || last == '.' || last == 'e' || last == 'E';
    const bool separator = here == ',' || here == '}' || here == ']' || is_space(here);
    if (unfinished || !separator) return "invalid number";
  }
  if (adjacent && last >= 'a' && last <= 'z') return "expected ident";
  if (open.empty()) return "expected value";
  if (open.back() == '{') {
    if (last == '{' || last == ',') return "key must be a string";
    if (key_pending) return "expected `:`";
    if (last == ':') return "expected value";
    return "expected `,` or `}`";
  }
  if (last == '[' || last == ',') return "expected value";
  return "expected `,` or `]`";
}

std::string with_position(std::string_view what, std::string_view text, std::size_t pos, bool at_end) {
  const auto [line, column] = line_column(text, pos, at_end);
  return fmt::format("{} at line {} column {}", what, line, column);
}

}  // namespace

platform::Expected<boost::json::value> parse(std::string_view text, std::size_t max_depth,
                                             boost::json::storage_ptr storage) {
  boost::json::parse_options options;
  options.max_depth = max_depth;
  // Scratch space for the values under construction: enough for a record payload without a
  // heap allocation; larger documents spill to the default resource.
  unsigned char scratch[2048];
  boost::json::parser parser({}, options, scratch, sizeof scratch);
  parser.reset(std::move(storage));
  boost::system::error_code ec;
  const std::size_t consumed = parser.write(text.data(), text.size(), ec);
  if (!ec) return parser.release();
  std::string error;
  namespace e = boost::json;
  if (ec == e::error::incomplete) {
    error = with_position("EOF while parsing a value", text, text.size(), true);
  } else if (ec == e::error::extra_data) {
    error = with_position("trailing characters", text, consumed, false);
  } else if (ec == e::error::too_deep) {
    error = with_position("recursion limit exceeded", text, consumed, false);
  } else if (ec == e::error::exponent_overflow) {
    error = with_position("number out of range", text, consumed, false);
  } else if (ec == e::error::syntax) {
    error = with_position(syntax_fault(text, consumed), text, consumed, false);
  } else if (ec == e::error::expected_hex_digit) {
    error = with_position("invalid escape", text, consumed, false);
  } else if (ec == e::error::illegal_leading_surrogate || ec == e::error::illegal_trailing_surrogate ||
             ec == e::error::expected_utf16_escape) {
    error = with_position("invalid unicode code point", text, consumed, false);
  } else {
    error = with_position(ec.message(), text, consumed, false);
  }
  return platform::Failure{std::move(error)};
}

std::string describe_unexpected(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
      return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: {
      std::string d;
      append_double(d, v.get_double());
      return fmt::format("floating point `{}`", d);
    }
    case boost::json::kind::string:
      return fmt::format("string {}", serialize_sorted(v));
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return "value";
}

std::string describe_at(std::string_view what, std::string_view text, std::size_t pos) {
  return with_position(what, text, pos, pos >= text.size());
}

platform::Expected<boost::json::object> parse_object(std::string_view text, std::size_t max_depth,
                                                     boost::json::storage_ptr storage) {
  platform::Expected<boost::json::value> parsed = parse(text, max_depth, std::move(storage));
  if (!parsed) return parsed.failure();
  if (parsed->is_object()) return std::move(parsed->get_object());
  // Position: the opening bracket of an array, else the last byte of the scalar.
  std::size_t pos = 0;
  if (parsed->is_array()) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  } else {
    pos = text.size();
    while (pos > 0 && is_space(text[pos - 1])) --pos;
    pos = pos == 0 ? 0 : pos - 1;
  }
  return platform::Failure{
      with_position(fmt::format("invalid type: {}, expected a map", describe_unexpected(parsed.value())),
                    text, pos, false)};
}

}  // namespace kestrum::json
