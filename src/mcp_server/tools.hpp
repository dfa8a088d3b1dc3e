#pragma once
// The handlers of the MCP tools, one per tool, each running one query-service operation and
// answering its tool result under the call's id. A handler borrows its ToolCall for as long as it
// runs (the tools/call dispatch awaits it at once). Safe to run from many tasks at once: they share
// only the read-only application state behind the call's service.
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

// One tools/call as its handler sees it: the service it runs on, the id its reply goes under and
// its arguments.
struct ToolCall {
  const KestrumService& svc;
  boost::json::value id;
  // The call's "arguments" member whatever its kind (nullptr when absent), for a tool that words
  // a non-object itself.
  const boost::json::value* arguments = nullptr;
  Arguments args = nullptr;    // the same member as an argument set
  bool allow_collect = false;  // whether the collect tool may ingest
};

// Every handler has this shape, so that the tool table can hold it.
using ToolHandler = ToolTask (*)(ToolCall& call);

// The answer of a record query: its classified outcome formatted, or the failure.
JsonRpcResponse record_answer(const KestrumService& svc, boost::json::value id,
                              service::Checked<service::QueryResult> outcome);
// The answer of a query whose classifier yields its JSON text written piecewise.
JsonRpcResponse text_answer(boost::json::value id,
                            service::Classified<std::unique_ptr<service::AnswerText>> result);

// Ingest and record tools.
ToolTask tool_collect(ToolCall& call);
ToolTask tool_list_tags(ToolCall& call);
ToolTask tool_get_latest(ToolCall& call);
ToolTask tool_get_oldest(ToolCall& call);
ToolTask tool_dump_tag(ToolCall& call);

// Sequence, status and snapshot tools.
ToolTask tool_get_sequence(ToolCall& call);
ToolTask tool_get_status(ToolCall& call);
ToolTask tool_get_snapshot(ToolCall& call);

// Range, changes and semantics tools. get_semantics reads no argument.
ToolTask tool_get_range(ToolCall& call);
ToolTask tool_get_changes(ToolCall& call);
ToolTask tool_get_semantics(ToolCall& call);

// Overview, episodes and series tools. get_series reads `arguments` whatever its kind.
ToolTask tool_get_overview(ToolCall& call);
ToolTask tool_get_episodes(ToolCall& call);
ToolTask tool_get_series(ToolCall& call);

}  // namespace kestrum::mcp_server
