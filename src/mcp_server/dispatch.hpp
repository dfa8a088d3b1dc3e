#pragma once
// The one JSON-RPC method dispatch that both MCP transports use. Stateless: no handshake is
// required or remembered. Safe to call from many tasks at once.
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <optional>

#include "mcp_server/jsonrpc.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// The answer to a message: initialize, ping and tools/list directly, tools/call through the tool
// dispatch, every other method "Method not found". None only for notifications/initialized.
// `app` gives the tool list its series limits and the tool calls their store.
boost::asio::awaitable<std::optional<JsonRpcResponse>> handle_mcp_request(std::shared_ptr<const AppState> app,
                                                                          const JsonRpcRequest& request,
                                                                          bool allow_collect);

// The initialize reply: capabilities, the data-semantics document as instructions, the protocol
// version and the server's name and version, whatever the client asked for.
JsonRpcResponse handle_initialize(const std::optional<boost::json::value>& id);

// An empty result.
JsonRpcResponse handle_ping(const std::optional<boost::json::value>& id);

}  // namespace kestrum::mcp_server
