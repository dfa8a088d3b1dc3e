#pragma once
// The tag and event rules shared by ingest and the query paths. Stateless, thread-safe; they
// allocate only to build a message.
#include <cstddef>
#include <string_view>

#include "platform/expected.hpp"

namespace kestrum::models {

inline constexpr std::size_t kMaxTagBytes = 64;

// 1 to 64 bytes, each an ASCII letter, digit, '-' or '_'. Messages, checked in this order:
// "tag must not be empty", "tag must be at most 64 characters, got {bytes}",
// "tag contains invalid character: '{first offending character, whole}'".
platform::Expected<platform::Unit> validate_tag(std::string_view tag);

// Exactly "stats" or "final"; else "event must be 'stats' or 'final', got '{}'".
platform::Expected<platform::Unit> validate_event(std::string_view event);

}  // namespace kestrum::models
