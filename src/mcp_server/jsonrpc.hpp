#pragma once
// The JSON-RPC 2.0 messages of the MCP server. A reply carries its result as finished compact
// JSON text, so tool results built from the query service's JSON are never parsed again.
// Plain values; not synchronised.
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrum::mcp_server {

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
};

// One reply. Exactly one of `result` and `error` is set. On the wire its keys keep this order:
// "jsonrpc" (always "2.0"), "result", "error", "id".
struct JsonRpcResponse {
  std::optional<std::string> result;  // one complete compact JSON value, keys sorted
  std::optional<JsonRpcError> error;
  boost::json::value id;  // a copy of the request's id; null when it had none

  static JsonRpcResponse success(boost::json::value id, std::string result_json) {
    JsonRpcResponse r;
    r.result = std::move(result_json);
    r.id = std::move(id);
    return r;
  }
  static JsonRpcResponse failure(boost::json::value id, std::int32_t code, std::string message) {
    JsonRpcResponse r;
    r.error = JsonRpcError{code, std::move(message)};
    r.id = std::move(id);
    return r;
  }
};

}  // namespace kestrum::mcp_server
