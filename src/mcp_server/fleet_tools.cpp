// The tools that look across every live tag of a record type: the overview, the episodes and
// the series for charts.
#include "mcp_server/tool_result.hpp"
#include "mcp_server/tools.hpp"
#include "service/fleet.hpp"

namespace kestrum::mcp_server {
ToolTask tool_get_overview(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  auto q = read_query_args<service::OverviewQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  auto outcome = co_await svc.get_overview(q.value());
  co_return text_answer(std::move(id), svc.classify_overview(std::move(outcome)));
}

// Every argument but type travels as text; the query decides what each means and what its
// absence means (limit 20 and direction backward here, unlike the record tools).
ToolTask tool_get_episodes(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  auto q = read_query_args<service::EpisodesQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  auto outcome = co_await svc.get_episodes(q.value());
  co_return text_answer(std::move(id), svc.classify_episodes(std::move(outcome)));
}

ToolTask tool_get_series(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const boost::json::value* arguments = call.arguments;
  static const boost::json::value kNone;
  auto parsed = service::parse_series_object(arguments ? *arguments : kNone);
  if (!parsed) co_return mcp_error(std::move(id), parsed.error());
  auto outcome = co_await svc.get_series_request(parsed.value(), true);
  co_return text_answer(std::move(id), svc.classify_series(std::move(outcome)));
}

}  // namespace kestrum::mcp_server
