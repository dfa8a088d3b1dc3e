// The tools that look across every live tag of a record type: the overview, the episodes and
// the series for charts.
#include "mcp_server/tools.hpp"
#include "service/fleet.hpp"

namespace kestrum::mcp_server {

ToolTask tool_get_overview(ToolCall& call, const service::OverviewQuery& q) {
  co_return call.answer(call.svc.classify_overview(co_await call.svc.get_overview(q)));
}

// Every argument but type travels as text; the query decides what each means and what its
// absence means (limit 20 and direction backward here, unlike the record tools).
ToolTask tool_get_episodes(ToolCall& call, const service::EpisodesQuery& q) {
  co_return call.answer(call.svc.classify_episodes(co_await call.svc.get_episodes(q)));
}

ToolTask tool_get_series(ToolCall& call) {
  static const boost::json::value kNone;
  auto parsed = service::parse_series_object(call.arguments ? *call.arguments : kNone);
  if (!parsed) co_return call.refuse(parsed.error());
  co_return call.answer(call.svc.classify_series(co_await call.svc.get_series_request(parsed.value(), true)));
}

}  // namespace kestrum::mcp_server
