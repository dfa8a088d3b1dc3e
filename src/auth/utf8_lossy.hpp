#pragma once
// Turning untrusted bytes into valid UTF-8 text.
#include <string>
#include <string_view>

namespace kestrum::auth {

// Returns `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD (the
// replacement rule of the WHATWG Encoding Standard). Valid input comes back unchanged.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace kestrum::auth
