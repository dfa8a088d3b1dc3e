#pragma once
// Validation of request bodies as UTF-8 with a description of the first fault. Stateless.
#include <optional>
#include <string>
#include <string_view>

namespace kestrum::handlers {

// Nothing for valid UTF-8; otherwise "invalid utf-8 sequence of {n} bytes from index {i}" (n
// bytes taken before the sequence at i proved malformed) or "incomplete utf-8 byte sequence
// from index {i}" (the text ends inside the sequence starting at i).
std::optional<std::string> utf8_fault(std::string_view bytes);

}  // namespace kestrum::handlers
