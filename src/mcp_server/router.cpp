/*
 * Builds the MCP HTTP service. Five routes share one state object, and the routed service is then
 * wrapped in the Origin check, the body limit and, when configured, a time-out. Each layer wraps
 * the one before, so the time-out is outermost and also bounds the other two.
 */
#include "mcp_server/router.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "mcp_server/gates.hpp"
#include "mcp_server/sse.hpp"
#include "mcp_server/streamable.hpp"
#include "platform/http/middleware.hpp"
#include "platform/http/router.hpp"

namespace kestrum::mcp_server {

std::chrono::seconds clamp_timeout(std::uint64_t secs) {
  // Capping at 10^9 seconds keeps the cast to a signed count from wrapping; for example,
  // UINT64_MAX becomes 1'000'000'000 seconds.
  constexpr std::uint64_t kMaxSecs = 1'000'000'000;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)));
}

http::Service build_router(McpServerState state) {
  auto shared = std::make_shared<const McpServerState>(std::move(state));
  using Handler = http::Task<http::Response> (*)(std::shared_ptr<const McpServerState>, http::Request&);
  // Each route holds the state, so the state lives exactly as long as the router.
  const auto bind = [&shared](Handler handler) -> http::Service {
    // Each route's closure copies the shared pointer, adding one reference per route.
    return [shared, handler](http::Request& req) { return handler(shared, req); };
  };
  http::Router router;
  router.route("/mcp", "POST", bind(&streamable_http_handler));
  router.route("/mcp", "GET", [shared](http::Request& req) { return streamable_get_handler(shared, req); });
  router.route("/mcp", "DELETE", bind(&streamable_delete_handler));
  router.route("/mcp/sse", "GET", bind(&sse_handler));
  router.route("/mcp/message/{session_id}", "POST", bind(&message_handler));
  http::Service service = origin_guard(router.build(), shared->loopback_listener);
  service = http::body_limit_layer(kMcpBodyLimit)(std::move(service));
  // A value of 0 means no time-out layer at all.
  if (shared->request_timeout_secs != 0) {
    service = http::timeout_layer(clamp_timeout(shared->request_timeout_secs))(std::move(service));
  }
  return service;
}

}  // namespace kestrum::mcp_server
