#pragma once
// The authentication layer's settings: the two client secrets the main listener's requests are
// checked against. A present secret counts as configured even when it is empty. Filled once at
// start-up and never changed, so it is shared read-only between threads without a lock. The MCP
// secret is not here: the MCP listener checks it, through the app state.
#include <optional>
#include <string>

namespace kestrum::auth {

struct AuthConfig {
  std::optional<std::string> sondrel_secret;  // the probes', for POST /api/v1/collect
  std::optional<std::string> quarrow_secret;  // the readers', for the rest of /api/v1
};

}  // namespace kestrum::auth
