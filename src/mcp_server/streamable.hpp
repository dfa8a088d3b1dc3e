#pragma once
// The stateless Streamable HTTP transport on /mcp: a POST carries one JSON-RPC message and is
// answered with its reply (or 202 for a notification), GET holds a keep-alive event stream,
// DELETE is refused. Handlers are stateless and may run on any thread.
#include <chrono>
#include <memory>

#include "mcp_server/state.hpp"
#include "platform/http/http.hpp"

namespace kestrum::mcp_server {

inline constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
inline constexpr std::string_view kKeepAliveComment = ": kestrum-keepalive\n\n";

http::Task<http::Response> streamable_http_handler(std::shared_ptr<const McpServerState> state,
                                                   http::Request& req);

http::Task<http::Response> streamable_get_handler(std::shared_ptr<const McpServerState> state,
                                                  http::Request& req,
                                                  std::chrono::milliseconds keepalive = kKeepAliveInterval);

http::Task<http::Response> streamable_delete_handler(std::shared_ptr<const McpServerState> state,
                                                     http::Request& req);

}  // namespace kestrum::mcp_server
