#include "handlers/fleet.hpp"

#include "handlers/queries.hpp"
#include "handlers/service_answers.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {
namespace {

using service::KestrumService;

}  // namespace

http::Task<http::Response> get_overview(StateHandle state, http::Request& request) {
  auto decoded = read_query<OverviewQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<OverviewQuery>(decoded);
  if (log::enabled(log::Level::Debug, kHandlersTarget)) {
    const auto tag = debug_optional(q.tag), contains = debug_optional(q.tag_contains),
               samples = debug_optional(q.samples), from = debug_optional(q.from), to = debug_optional(q.to);
    log::debug(kHandlersTarget, "GET /overview request",
               {{"type", q.type},
                {"tag", log::DebugText{tag}},
                {"tag_contains", log::DebugText{contains}},
                {"samples", log::DebugText{samples}},
                {"from", log::DebugText{from}},
                {"to", log::DebugText{to}}},
               request.span.get());
  }
  const KestrumService svc(std::move(state), request.span);
  auto result = svc.classify_overview(co_await svc.get_overview(q));
  if (!result.ok()) co_return api_failure_response(result.error());
  co_return json_ok(std::move(result).value());
}

http::Task<http::Response> get_episodes(StateHandle state, http::Request& request) {
  auto decoded = read_query<EpisodesQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<EpisodesQuery>(decoded);
  if (log::enabled(log::Level::Debug, kHandlersTarget)) {
    const auto tag = debug_optional(q.tag), contains = debug_optional(q.tag_contains),
               samples = debug_optional(q.samples), from = debug_optional(q.from), to = debug_optional(q.to),
               field = debug_optional(q.field), min_delta = debug_optional(q.min_delta),
               min_value = debug_optional(q.min_value), gap = debug_optional(q.gap),
               limit = debug_optional(q.limit), direction = debug_optional(q.direction),
               kind = debug_optional(q.kind);
    log::debug(kHandlersTarget, "GET /episodes request",
               {{"type", q.type},
                {"tag", log::DebugText{tag}},
                {"tag_contains", log::DebugText{contains}},
                {"samples", log::DebugText{samples}},
                {"from", log::DebugText{from}},
                {"to", log::DebugText{to}},
                {"field", log::DebugText{field}},
                {"min_delta", log::DebugText{min_delta}},
                {"min_value", log::DebugText{min_value}},
                {"gap", log::DebugText{gap}},
                {"limit", log::DebugText{limit}},
                {"direction", log::DebugText{direction}},
                {"kind", log::DebugText{kind}}},
               request.span.get());
  }
  const KestrumService svc(std::move(state), request.span);
  auto result = svc.classify_episodes(co_await svc.get_episodes(q));
  if (!result.ok()) co_return api_failure_response(result.error());
  co_return json_ok(std::move(result).value());
}

}  // namespace kestrum::handlers
