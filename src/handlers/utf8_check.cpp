#include "handlers/utf8_check.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace kestrum::handlers {
namespace {

bool continuation(std::uint8_t b) {
  return b >= 0x80 && b <= 0xBF;
}

// Allowed range of the second byte after a lead byte (excludes overlong forms, surrogates and
// values above U+10FFFF).
bool second_ok(std::uint8_t lead, std::uint8_t b) {
  switch (lead) {
    case 0xE0:
      return b >= 0xA0 && b <= 0xBF;
    case 0xED:
      return b >= 0x80 && b <= 0x9F;
    case 0xF0:
      return b >= 0x90 && b <= 0xBF;
    case 0xF4:
      return b >= 0x80 && b <= 0x8F;
    default:
      return continuation(b);
  }
}

int width(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view bytes) {
  const std::size_t n = bytes.size();
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const auto invalid = [](std::size_t taken, std::size_t index) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", taken, index);
  };
  const auto incomplete = [](std::size_t index) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  };
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t lead = at(i);
    const int w = width(lead);
    if (w == 1) {
      ++i;
      continue;
    }
    if (w == 0) return invalid(1, i);
    // Each following byte is tested in turn; the text ending first is "incomplete".
    for (int k = 1; k < w; ++k) {
      if (i + k >= n) return incomplete(i);
      const std::uint8_t b = at(i + k);
      const bool ok = k == 1 ? second_ok(lead, b) : continuation(b);
      if (!ok) return invalid(static_cast<std::size_t>(k), i);
    }
    i += static_cast<std::size_t>(w);
  }
  return std::nullopt;
}

}  // namespace kestrum::handlers
