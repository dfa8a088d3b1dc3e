/*
 * Routes a JSON-RPC message from either MCP transport by its method name. Initialize and ping are
 * answered from fixed text, tools/list from the tool list under the app's series limits, and
 * tools/call through the awaited tool dispatch. The initialize result is built once, on first use,
 * and shared by every later reply.
 */
#include "mcp_server/dispatch.hpp"

#include <string>
#include <utility>

#include "app_state.hpp"
#include "build_info.hpp"
#include "mcp_server/log_target.hpp"
#include "mcp_server/tool_call.hpp"
#include "mcp_server/tool_list.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "service/semantics.hpp"

namespace kestrum::mcp_server {
namespace {

// A message without an id is answered with a JSON null id.
boost::json::value id_or_null(const std::optional<boost::json::value>& id) {
  return id ? *id : nullptr;
}

// Built once: the instructions are the whole semantics document.
const std::string& initialize_result() {
  // Because this is a function-local static, the text is built on the first initialize and reused
  // after that, and the language makes that first build thread-safe.
  static const std::string text = [] {
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("capabilities").begin_object().key("tools").begin_object().end_object().end_object();
    w.member("instructions", service::semantics_document());
    w.member("protocolVersion", kProtocolVersion);
    w.key("serverInfo").begin_object().member("name", "kestrum").member("version", kVersion).end_object();
    w.end_object();
    return out;
  }();
  return text;
}

}  // namespace

JsonRpcResponse handle_initialize(const std::optional<boost::json::value>& id) {
  return JsonRpcResponse::success(id_or_null(id), initialize_result());
}

JsonRpcResponse handle_ping(const std::optional<boost::json::value>& id) {
  return JsonRpcResponse::success(id_or_null(id), "{}");
}

boost::asio::awaitable<std::optional<JsonRpcResponse>> handle_mcp_request(std::shared_ptr<const AppState> app,
                                                                          const JsonRpcRequest& request,
                                                                          bool allow_collect) {
  log::debug(kMcpTarget, "MCP tool call", {{"method", request.method}});
  const std::string& method = request.method;
  if (method == "initialize") co_return handle_initialize(request.id);
  if (method == "ping") co_return handle_ping(request.id);
  // A notification gets no reply at all, so nothing is returned.
  if (method == "notifications/initialized") co_return std::nullopt;
  if (method == "tools/list") {
    ToolListLimits limits;
    // Without app state, the tool list keeps the default limits of ToolListLimits.
    if (app) limits = {app->series_max_points, app->series_max_tags};
    co_return JsonRpcResponse::success(id_or_null(request.id), tool_list_result_json(limits));
  }
  if (method == "tools/call") {
    // A tools/call without an id is refused before any tool runs, with a null id in the reply.
    if (!request.id) {
      co_return JsonRpcResponse::failure(nullptr, kInvalidRequest,
                                         "Invalid Request: tools/call requires an id");
    }
    // Absent params reach the tool dispatch as JSON null.
    boost::json::value params = request.params ? *request.params : boost::json::value(nullptr);
    JsonRpcResponse reply =
        co_await handle_tools_call(std::move(app), allow_collect, *request.id, std::move(params));
    co_return reply;
  }
  co_return JsonRpcResponse::failure(id_or_null(request.id), kMethodNotFound, "Method not found: " + method);
}

}  // namespace kestrum::mcp_server
