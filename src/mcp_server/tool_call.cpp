#include "mcp_server/tool_call.hpp"

#include <string>

namespace kestrum::mcp_server {

// No tool is served yet: every name is unknown.
boost::asio::awaitable<JsonRpcResponse> handle_tools_call(std::shared_ptr<const AppState> app, bool allow_collect,
                                                          boost::json::value id, boost::json::value params) {
  std::string name;
  if (const auto* obj = params.if_object()) {
    if (const auto* n = obj->if_contains("name"); n && n->is_string()) name = std::string(n->get_string());
  }
  co_return JsonRpcResponse::failure(std::move(id), -32601, "Unknown tool: " + name);
}

}  // namespace kestrum::mcp_server
