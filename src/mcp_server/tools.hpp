#pragma once
// The handlers of the MCP tools, one per tool, each running one query-service operation and
// answering its tool result under the call's id. Every handler borrows `svc` and the argument
// set for as long as it runs (the tools/call dispatch awaits it at once). Safe to run from many
// tasks at once: they share only the read-only application state behind `svc`.
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <string_view>

#include "mcp_server/jsonrpc.hpp"
#include "mcp_server/tool_args.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::mcp_server {

inline constexpr std::string_view kMcpTarget = "kestrum::mcp_server";

using ToolTask = boost::asio::awaitable<JsonRpcResponse>;
using service::KestrumService;

// The answer of a record query: its classified outcome formatted, or the failure.
JsonRpcResponse record_answer(const KestrumService& svc, boost::json::value id,
                              service::Checked<service::QueryResult> outcome);
// The answer of a query whose classifier yields its JSON text written piecewise.
JsonRpcResponse text_answer(boost::json::value id,
                            service::Classified<std::unique_ptr<service::AnswerText>> result);

// Ingest and record tools.
ToolTask handle_tool_collect(const KestrumService& svc, bool allow_collect, boost::json::value id,
                             Arguments args);
ToolTask handle_tool_list_tags(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_latest(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_oldest(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_dump_tag(const KestrumService& svc, boost::json::value id, Arguments args);

// Sequence, status and snapshot tools.
ToolTask handle_tool_get_sequence(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_status(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_snapshot(const KestrumService& svc, boost::json::value id, Arguments args);

// Range, changes and semantics tools. get_semantics reads no argument and never waits.
ToolTask handle_tool_get_range(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_changes(const KestrumService& svc, boost::json::value id, Arguments args);
JsonRpcResponse handle_tool_get_semantics(boost::json::value id);

// Overview, episodes and series tools. get_series reads its arguments value whatever its kind
// (nullptr when the call has none), since it words a non-object itself.
ToolTask handle_tool_get_overview(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_episodes(const KestrumService& svc, boost::json::value id, Arguments args);
ToolTask handle_tool_get_series(const KestrumService& svc, boost::json::value id,
                                const boost::json::value* arguments);

}  // namespace kestrum::mcp_server
