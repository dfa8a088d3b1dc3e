#pragma once
// Reading untrusted bytes as UTF-8: one sequence reader, and on it the lossy decoding and the
// description of the first fault. Stateless and thread-safe.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::text {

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

// Returns `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD (the
// replacement rule of the WHATWG Encoding Standard). Valid input comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

// Nothing for valid UTF-8; otherwise "invalid utf-8 sequence of {n} bytes from index {i}" (n
// bytes taken before the sequence at i proved malformed) or "incomplete utf-8 byte sequence
// from index {i}" (the text ends inside the sequence starting at i).
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace kestrum::text
