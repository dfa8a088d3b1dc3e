#pragma once
// The checks that every MCP handler runs itself, and the Origin check in front of all MCP routes.
// Stateless functions, callable from any thread.
#include <optional>
#include <string_view>

#include "mcp_server/jsonrpc.hpp"
#include "mcp_server/state.hpp"
#include "platform/http/http.hpp"

namespace kestrum::mcp_server {

// Bodies of up to 1,024 bytes pass unread; a longer one only when it is a tools/call of a tool
// whose table entry allows a long body (get_series: many tags and cursors may need the room). A body read
// here is not read again by the message reader.
bool mcp_body_allowed(MessageBody& body);

// None when the request may proceed: no MCP secret is set, or the first Authorization header
// carries Basic credentials of user "mcp" with that secret. Otherwise the shared 401 answer,
// after DEBUG "MCP auth failed".
std::optional<http::Response> mcp_auth_failure(const McpServerState& state, const http::HeaderList& headers);

// Whether the Accept value lists `media_type`: comma-separated pieces, parameters after ';'
// dropped, whitespace trimmed, compared without regard to ASCII case. Wildcards match nothing.
bool accept_header_supports(std::string_view accept, std::string_view media_type);

// Whether a browser-sent Origin may reach the listener: true when absent, or when its host is a
// loopback name or address (localhost, 127.0.0.0/8, [::1]). On a listener that is not bound to a
// loopback address, the host named by the request's own Host header is accepted too. A web page
// can reach a loopback listener, and without an MCP secret call every tool, so any other origin
// is refused.
bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                    bool loopback_listener);

// Whether the Host header names a host a loopback listener answers to: absent, or a loopback name
// or address with any port. A page on another name that resolves to the loopback address (DNS
// rebinding) names its own host here and is refused.
bool loopback_host_allowed(std::optional<std::string_view> host);

// Refuses with 403, before the inner service sees it, a request from a foreign Origin and, on a
// loopback listener, one whose Host is not a loopback name.
http::Service origin_guard(http::Service inner, bool loopback_listener);

}  // namespace kestrum::mcp_server
