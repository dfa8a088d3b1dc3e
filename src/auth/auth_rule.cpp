/*
 * Maps a request's method and raw path to the credentials it must present, then checks the
 * Authorization value against them. authorize_request asks required_credentials first and runs the
 * Basic check only when a rule comes back. The returned rule views the config's secrets, so the
 * config must outlive it.
 */
#include "auth/auth_rule.hpp"

#include "auth/basic_auth.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"

namespace kestrum::auth {
namespace {

constexpr std::string_view kApiRoot = "/api/v1";

}  // namespace

std::optional<CredentialRule> required_credentials(const AuthConfig& config, std::string_view method,
                                                   std::string_view path) {
  // With neither secret configured, every request passes, /api/v1 ones included.
  if (!config.sondrel_secret && !config.quarrow_secret) return std::nullopt;
  if (path == "/health" && (method == "GET" || method == "HEAD")) return std::nullopt;
  // Probes only ever post here; they are never held to the quarrow secret, even when theirs is unset.
  if (method == "POST" && path == "/api/v1/collect") {
    if (!config.sondrel_secret) return std::nullopt;
    return CredentialRule{"sondrel", *config.sondrel_secret};
  }
  // Exact match on the root or the prefix with its slash, so "/api/v1x" falls through and passes
  // unchecked.
  if (path == kApiRoot || path.starts_with("/api/v1/")) {
    if (!config.quarrow_secret) return std::nullopt;
    return CredentialRule{"quarrow", *config.quarrow_secret};
  }
  return std::nullopt;
}

bool authorize_request(const AuthConfig& config, std::string_view method, std::string_view path,
                       std::optional<std::string_view> authorization) {
  const auto rule = required_credentials(config, method, path);
  if (!rule) return true;
  const bool ok = authorization && http::is_visible_header_value(*authorization) &&
                  validate_basic_auth(*authorization, rule->user, rule->secret);
  log::debug(kTarget, ok ? "Auth succeeded" : "Auth failed: missing or invalid credentials",
             {{"method", method}, {"path", path}, {"role", rule->user}});
  return ok;
}

}  // namespace kestrum::auth
