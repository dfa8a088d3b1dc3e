#pragma once
// Text helpers shared by every layer: ASCII letter case and trimming, both in ASCII and in
// Unicode white space. Stateless and thread-safe.
#include <string>
#include <string_view>

namespace kestrum::text {

// `c` with A-Z mapped to a-z; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `a` and `b` are equal after mapping A-Z to a-z (bytes outside ASCII compare exactly).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Removes the bytes of `set` at both ends of `s`.
std::string_view trim(std::string_view s, std::string_view set) noexcept;

// ASCII white space: space and \t \n \v \f \r.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// Removes ASCII white space at both ends.
inline std::string_view trim_ascii_space(std::string_view s) noexcept {
  return trim(s, kAsciiSpace);
}

// "%XX" (either letter case) becomes the byte it names; a '%' not followed by two hex digits
// stays as it is. With `plus_is_space`, as in query strings, '+' becomes a space.
std::string percent_decode(std::string_view raw, bool plus_is_space);

// Removes Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace kestrum::text
