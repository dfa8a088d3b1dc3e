#include "platform/text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace kestrum::text {

Utf8Step utf8_step(std::string_view text, std::size_t pos) noexcept {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {1, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // UTF-16 surrogate
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 0};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return {0, i};
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {0, i};
  }
  return {need + 1, need + 1};
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // A valid but cut-off beginning becomes one replacement character, as a whole.
    const Utf8Step step = utf8_step(bytes, pos);
    if (step.length > 0) {
      out.append(bytes.substr(pos, step.length));
      pos += step.length;
    } else {
      out.append(kReplacement);
      pos += step.valid_prefix == 0 ? 1 : step.valid_prefix;
    }
  }
  return out;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII, nearly all of a record, is passed over eight bytes at a time.
    for (std::uint64_t word; i + 8 <= bytes.size(); i += 8) {
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
    }
    if (i == bytes.size()) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(bytes, i);
    if (step.length > 0) {
      i += step.length;
      continue;
    }
    if (step.valid_prefix == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    // The text ending inside a sequence that was valid so far is "incomplete".
    if (i + step.valid_prefix == bytes.size()) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", step.valid_prefix, i);
  }
  return std::nullopt;
}

}  // namespace kestrum::text
