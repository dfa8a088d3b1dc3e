#pragma once
// HTTP Basic credential checks shared by the main listener and the MCP listener.
#include <string_view>

namespace kestrum::auth {

// The target of the authentication layer's events, from the request rule and the Basic check.
inline constexpr std::string_view kTarget = "kestrum::auth";

// True when `header` (an Authorization header value) carries Basic credentials for exactly
// `user` and `secret`. The scheme is matched without regard to case; the credentials are
// standard-alphabet Base64 with canonical padding or none at all; the secret may contain ':'.
// User and secret are compared in constant time, both always. Logs at DEBUG why a well-formed
// header was refused, never the header or the secret themselves. Thread-safe and stateless.
bool validate_basic_auth(std::string_view header, std::string_view user, std::string_view secret);

// Equality of two byte strings in a time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kestrum::auth
