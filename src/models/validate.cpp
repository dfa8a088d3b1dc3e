/*
 * Checks tags byte by byte against an ASCII set and quotes the first offending character. The
 * event check succeeds exactly when `event_kind_from_text` accepts the text.
 */
#include "models/validate.hpp"

#include <fmt/format.h>

#include "models/records.hpp"
#include "platform/text/utf8.hpp"

namespace kestrum::models {
namespace {

bool tag_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

platform::Expected<platform::Unit> validate_tag(std::string_view tag) {
  if (tag.empty()) return platform::Failure{"tag must not be empty"};
  // The limit counts bytes, although the message says characters.
  if (tag.size() > kMaxTagBytes)
    return platform::Failure{fmt::format("tag must be at most 64 characters, got {}", tag.size())};
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (tag_byte(tag[i])) continue;
    // Quote the whole character; a byte that starts no valid UTF-8 sequence is quoted alone.
    const std::size_t n = text::utf8_sequence_length(tag, i);
    return platform::Failure{
        fmt::format("tag contains invalid character: '{}'", tag.substr(i, n == 0 ? 1 : n))};
  }
  return platform::Unit{};
}

platform::Expected<platform::Unit> validate_event(std::string_view event) {
  if (event_kind_from_text(event)) return platform::Unit{};
  return platform::Failure{fmt::format("event must be 'stats' or 'final', got '{}'", event)};
}

}  // namespace kestrum::models
