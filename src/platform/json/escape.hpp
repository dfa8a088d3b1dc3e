#pragma once
// JSON string escaping shared by every writer of JSON text (answers, log lines). Stateless and
// thread-safe.
#include <string>
#include <string_view>

namespace kestrum::json {

// Appends `text` as a quoted JSON string. Quotes, backslashes and control characters are
// escaped (\b \f \n \r \t in short form, the rest as \u00XX); valid UTF-8 passes through
// unchanged; a byte that does not start a valid UTF-8 sequence becomes \ufffd, so the output
// is always valid JSON whatever the input bytes.
void append_quoted(std::string& out, std::string_view text);

// `text` as a quoted JSON string.
std::string quote(std::string_view text);

// How the bytes at `text[pos]` read as UTF-8: `length` of the valid sequence there, 0 when
// they are not one (overlong forms, surrogates and values above U+10FFFF are invalid), and
// `valid_prefix`, how many leading bytes form a valid beginning before the first bad or
// missing byte (0 when the first byte cannot start a sequence; `length` when valid).
struct Utf8Step {
  std::size_t length = 0;
  std::size_t valid_prefix = 0;
};
Utf8Step utf8_step(std::string_view text, std::size_t pos) noexcept;

// Length of the valid UTF-8 sequence starting at `text[pos]`, or 0 when the bytes there are
// not one.
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept {
  return utf8_step(text, pos).length;
}

}  // namespace kestrum::json
