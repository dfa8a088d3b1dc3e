#pragma once
// The authentication layer's settings are the configuration's auth section: the three optional
// client secrets. A present secret counts as configured even when it is empty. Never changed
// after start-up, so it is shared read-only between threads without a lock. The MCP secret is
// read by the MCP listener through the app state, not by this layer.
#include "cli/config.hpp"

namespace kestrum::auth {

using AuthConfig = cli::AuthConfig;

}  // namespace kestrum::auth
