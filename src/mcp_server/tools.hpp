#pragma once
// The handlers of the MCP tools, one per tool, each running one query-service operation and
// answering its tool result under the call's id, and the one adapter that the tools reading a
// query's argument record share. A handler borrows its ToolCall for as long as it runs (the
// tools/call dispatch, which logs the call and builds its service, awaits it at once). Safe to run
// from many tasks at once: they share only the read-only application state behind the service.
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string_view>
#include <utility>

#include "mcp_server/jsonrpc.hpp"
#include "mcp_server/tool_args.hpp"
#include "mcp_server/tool_result.hpp"
#include "service/kestrum_service.hpp"
#include "service/queries.hpp"

namespace kestrum::mcp_server {

using ToolTask = boost::asio::awaitable<JsonRpcResponse>;
using service::KestrumService;

// One tools/call as its handler sees it: the service it runs on, the id its reply goes under, its
// arguments, and the answers it may give. Each answer takes the id: a handler answers once.
struct ToolCall {
  const KestrumService& svc;
  boost::json::value id;
  // The call's "arguments" member whatever its kind (nullptr when absent), for a tool that words
  // a non-object itself.
  const boost::json::value* arguments = nullptr;
  Arguments args = nullptr;    // the same member as an argument set
  bool allow_collect = false;  // whether the collect tool may ingest

  // An argument refused, or the tool switched off: an error result with `message`.
  JsonRpcResponse refuse(std::string_view message) { return mcp_error(std::move(id), message); }

  // A classified outcome: its failure as an error result, or the JSON text that `format` makes
  // of its value (a string, or an answer produced piecewise).
  template <typename T, typename Format>
  JsonRpcResponse answer(platform::Expected<T, service::ServiceError> result, Format format) {
    if (!result.ok()) return mcp_failure(std::move(id), result.error());
    return mcp_success(std::move(id), format(std::move(result).value()));
  }
  // A classified outcome whose value already is its JSON text.
  JsonRpcResponse answer(
      platform::Expected<std::unique_ptr<service::AnswerText>, service::ServiceError> result);
  // A record query's outcome, classified.
  JsonRpcResponse records(platform::Expected<service::QueryResult> outcome);
};

// Every handler has this shape, so that the tool table can hold it.
using ToolHandler = ToolTask (*)(ToolCall& call);

// The adapter of a tool that reads its argument record R in the record's table order: decodes
// the record, answers its first refusal, and otherwise hands it to `run`, which does only what is
// the tool's own.
template <typename R, ToolTask (*run)(ToolCall&, const R&)>
ToolTask query_tool(ToolCall& call) {
  auto q = read_query_args<R>(call.args);
  if (!q) co_return call.refuse(q.error());
  co_return co_await run(call, q.value());
}

// Tools over an argument record, for query_tool.
ToolTask tool_list_tags(ToolCall& call, const service::TagsQuery& q);
ToolTask tool_get_latest(ToolCall& call, const service::LatestQuery& q);
ToolTask tool_get_oldest(ToolCall& call, const service::OldestQuery& q);
ToolTask tool_get_status(ToolCall& call, const service::StatusQuery& q);
ToolTask tool_get_range(ToolCall& call, const service::RangeQuery& q);
ToolTask tool_get_changes(ToolCall& call, const service::ChangesQuery& q);
ToolTask tool_get_overview(ToolCall& call, const service::OverviewQuery& q);
ToolTask tool_get_episodes(ToolCall& call, const service::EpisodesQuery& q);

// Tools that check something before their arguments (collect, dump_tag), read them in an order
// of their own (get_sequence, get_snapshot), word a non-object themselves (get_series), or read
// none (get_semantics).
ToolTask tool_collect(ToolCall& call);
ToolTask tool_dump_tag(ToolCall& call);
ToolTask tool_get_sequence(ToolCall& call);
ToolTask tool_get_snapshot(ToolCall& call);
ToolTask tool_get_series(ToolCall& call);
ToolTask tool_get_semantics(ToolCall& call);

}  // namespace kestrum::mcp_server
