#include "mcp_server/router.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/http/middleware.hpp"
#include "platform/http/router.hpp"

namespace kestrum::mcp_server {

std::chrono::seconds clamp_timeout(std::uint64_t secs) {
  constexpr std::uint64_t kMaxSecs = 1'000'000'000;
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)));
}

http::Service build_router(McpServerState state) {
  auto shared = std::make_shared<const McpServerState>(std::move(state));
  http::Router router;
  http::Service routes = router.build();
  // The routing service owns the state, so the state lives exactly as long as the router.
  http::Service service = [shared, routes = std::move(routes)](http::Request& req) { return routes(req); };
  service = http::body_limit_layer(kMcpBodyLimit)(std::move(service));
  if (shared->request_timeout_secs != 0) {
    service = http::timeout_layer(clamp_timeout(shared->request_timeout_secs))(std::move(service));
  }
  return service;
}

}  // namespace kestrum::mcp_server
