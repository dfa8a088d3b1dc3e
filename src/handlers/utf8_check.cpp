#include "handlers/utf8_check.hpp"

#include <fmt/format.h>

#include "platform/json/escape.hpp"

namespace kestrum::handlers {

std::optional<std::string> utf8_fault(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const json::Utf8Step step = json::utf8_step(bytes, i);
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

}  // namespace kestrum::handlers
