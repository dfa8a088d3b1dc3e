#include "mcp_server/tool_call.hpp"

#include <string>
#include <string_view>

#include "mcp_server/tools.hpp"
#include "platform/log/log.hpp"

namespace kestrum::mcp_server {

boost::asio::awaitable<JsonRpcResponse> handle_tools_call(std::shared_ptr<const AppState> app,
                                                          bool allow_collect, boost::json::value id,
                                                          boost::json::value params) {
  std::string_view name;
  const boost::json::value* arguments = nullptr;
  if (const auto* obj = params.if_object()) {
    if (const auto* n = obj->if_contains("name"); n && n->is_string()) name = n->get_string();
    arguments = obj->if_contains("arguments");
  }
  const Arguments args = arguments_of(arguments);
  log::debug(kMcpTarget, "MCP tools/call dispatch", {{"tool", name}});

  const KestrumService svc(std::move(app));
  if (name == "get_latest") co_return co_await handle_tool_get_latest(svc, std::move(id), args);
  if (name == "collect") co_return co_await handle_tool_collect(svc, allow_collect, std::move(id), args);
  if (name == "list_tags") co_return co_await handle_tool_list_tags(svc, std::move(id), args);
  if (name == "get_oldest") co_return co_await handle_tool_get_oldest(svc, std::move(id), args);
  if (name == "dump_tag") co_return co_await handle_tool_dump_tag(svc, std::move(id), args);
  if (name == "get_sequence") co_return co_await handle_tool_get_sequence(svc, std::move(id), args);
  if (name == "get_status") co_return co_await handle_tool_get_status(svc, std::move(id), args);
  if (name == "get_snapshot") co_return co_await handle_tool_get_snapshot(svc, std::move(id), args);
  if (name == "get_range") co_return co_await handle_tool_get_range(svc, std::move(id), args);
  if (name == "get_changes") co_return co_await handle_tool_get_changes(svc, std::move(id), args);
  if (name == "get_overview") co_return co_await handle_tool_get_overview(svc, std::move(id), args);
  if (name == "get_episodes") co_return co_await handle_tool_get_episodes(svc, std::move(id), args);
  if (name == "get_series") co_return co_await handle_tool_get_series(svc, std::move(id), arguments);
  if (name == "get_semantics") co_return handle_tool_get_semantics(std::move(id));
  co_return JsonRpcResponse::failure(std::move(id), -32601, "Unknown tool: " + std::string(name));
}

}  // namespace kestrum::mcp_server
