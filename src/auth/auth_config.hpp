#pragma once
// The authentication layer's own settings: copies of the three optional client secrets.
#include <optional>
#include <string>

namespace kestrum::auth {

// The secrets as start-up copied them from the validated configuration. A present secret counts
// as configured even when it is empty. Never changed after start-up, so it is shared read-only
// between threads without a lock.
struct AuthConfig {
  std::optional<std::string> sondrel_secret;
  std::optional<std::string> quarrow_secret;
  std::optional<std::string> mcp_secret;  // read by the MCP listener through the app state, not here
};

}  // namespace kestrum::auth
