/*
 * Turns a tools/call request into a tool invocation: handle_tools_call reads the name and
 * arguments from params, looks the name up in the tool table and runs that tool's handler with a
 * ToolCall holding a per-call service. Handlers finish through answer or records, which map a
 * service error to an MCP failure and a success to an MCP result.
 */
#include "mcp_server/tool_call.hpp"

#include <string>
#include <string_view>

#include "mcp_server/log_target.hpp"
#include "mcp_server/tool_table.hpp"
#include "mcp_server/tools.hpp"
#include "platform/log/log.hpp"
#include "service/records_text.hpp"

namespace kestrum::mcp_server {

JsonRpcResponse ToolCall::answer(
    platform::Expected<std::unique_ptr<service::AnswerText>, service::ServiceError> result) {
  if (!result.ok()) return mcp_failure(std::move(id), result.error());
  return mcp_success(std::move(id), std::move(result).value());
}

JsonRpcResponse ToolCall::records(platform::Expected<service::QueryResult> outcome) {
  // The query outcome is classified by the service first; only a successful QueryResult is wrapped
  // as RecordsText.
  return answer(svc.classify_query(std::move(outcome)), [](service::QueryResult result) {
    return std::make_unique<service::RecordsText>(std::move(result));
  });
}

boost::asio::awaitable<JsonRpcResponse> handle_tools_call(std::shared_ptr<const AppState> app,
                                                          bool allow_collect, boost::json::value id,
                                                          boost::json::value params) {
  std::string_view name;
  const boost::json::value* arguments = nullptr;
  if (const auto* obj = params.if_object()) {
    // A missing or non-string name leaves the name empty, and params that are not an object leave
    // both name and arguments unset; both cases still go through the lookup.
    if (const auto* n = obj->if_contains("name"); n && n->is_string()) name = n->get_string();
    arguments = obj->if_contains("arguments");
  }
  // Every call is logged, and its service built, here: once for every tool.
  log::debug(kMcpTarget, "MCP tools/call dispatch", {{"tool", name}});

  const std::size_t tool = tool_index(name);
  if (tool == kToolCount) {
    co_return JsonRpcResponse::failure(std::move(id), kMethodNotFound, "Unknown tool: " + std::string(name));
  }
  const KestrumService svc(std::move(app));
  ToolCall call{svc, std::move(id), arguments, arguments_of(arguments), allow_collect};
  co_return co_await tool_table()[tool].handler(call);
}

}  // namespace kestrum::mcp_server
