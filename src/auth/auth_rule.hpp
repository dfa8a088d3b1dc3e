#pragma once
// Which requests of the main listener need credentials, and the check of those credentials.
#include <optional>
#include <string_view>

#include "auth/auth_config.hpp"

namespace kestrum::auth {

// The credentials one request must present: a fixed user name and that client's secret.
// Views into constants and into the AuthConfig it was derived from.
struct CredentialRule {
  std::string_view user;  // "sondrel" or "quarrow"; also the `role` of the log events
  std::string_view secret;
};

// Decides from the method name and the raw request path (no query string, no decoding)
// whether credentials are needed; nullopt lets the request through unchecked.
std::optional<CredentialRule> required_credentials(const AuthConfig& config, std::string_view method,
                                                   std::string_view path);

// The whole per-request decision: true to forward, false to answer 401. `authorization` is
// the value of the request's first Authorization header, if it has one. Logs the outcome of
// a check at DEBUG with `method`, `path` and `role`; an unchecked request logs nothing.
bool authorize_request(const AuthConfig& config, std::string_view method, std::string_view path,
                       std::optional<std::string_view> authorization);

}  // namespace kestrum::auth
