#pragma once
// The MCP listener's router: its routes, the request-body limit on every route and the optional
// request time-out, behind the Origin check. The built service is immutable and may be called
// from any thread.
#include <chrono>
#include <cstdint>

#include "mcp_server/state.hpp"
#include "platform/http/http.hpp"

namespace kestrum::mcp_server {

inline constexpr std::uint64_t kMcpBodyLimit = 65536;

// Seconds as a duration no timer arithmetic can overflow (about 31 years at most).
std::chrono::seconds clamp_timeout(std::uint64_t secs);

// Takes the state over; the service keeps it (and its application-state reference) alive for as
// long as the service or a copy of it exists. Unknown paths answer 404. When
// state.request_timeout_secs is not 0, an outer time-out answers 503 after that many seconds.
http::Service build_router(McpServerState state);

}  // namespace kestrum::mcp_server
