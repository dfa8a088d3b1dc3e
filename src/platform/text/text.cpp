/*
 * Byte-level text helpers: ASCII case-insensitive comparison, trimming by a byte set, trimming
 * Unicode white space from UTF-8, and percent-decoding. White space is trimmed by reading forward
 * from the front, then stepping back one code point at a time from the back. All but
 * percent_decode return views into their input, valid only as long as it.
 */
#include "platform/text/text.hpp"

#include <cstddef>

namespace kestrum::text {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s, std::string_view set) noexcept {
  const std::size_t begin = s.find_first_not_of(set);
  // Every byte of s is in the set, so an empty view at the end of s comes back.
  if (begin == std::string_view::npos) return s.substr(s.size());
  // For s = "  ab " and set " ", begin is 2 and the last kept byte is at 3, giving length 2, "ab".
  return s.substr(begin, s.find_last_not_of(set) + 1 - begin);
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
    // Third bytes below 0x80 also pass this test but are not continuation bytes, so the return
    // below gives 0 for them.
    if (b(0) == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return b(2) >= 0x80 ? 3 : 0;                               // U+2000..200A, 2028, 2029, 202F
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Start offset of the last code point of s[0, end).
std::size_t last_char_start(std::string_view s, std::size_t end) {
  // Needs end of at least 1; p steps back over at most three continuation bytes, so a malformed
  // run never reaches past one four-byte sequence.
  std::size_t p = end - 1;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
  return p;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t p = last_char_start(text, end);
    // Stops when the last code point begins inside the trimmed front, or when the white space read
    // there does not span exactly the bytes up to end.
    if (p < begin || space_at(text, p) != end - p) break;
    end = p;
  }
  return text.substr(begin, end - begin);
}

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view raw, bool plus_is_space) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (plus_is_space && c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kestrum::text
