#include "handlers/handlers.hpp"

#include "handlers/queries.hpp"
#include "handlers/service_answers.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {

http::Task<http::Response> get_status(StateHandle state, http::Request& request) {
  auto decoded = read_query<StatusQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<StatusQuery>(decoded);
  log_query_request("GET /status request", q, request.span.get());
  const service::KestrumService svc(std::move(state), request.span);
  auto result = svc.classify_status(co_await svc.get_status(q.tag, q.type));
  if (!result.ok()) co_return api_failure_response(result.error(), request.span.get());
  co_return json_ok(service::format_status_result(result.value(), q.tag, q.type));
}

http::Task<http::Response> get_snapshot(StateHandle state, http::Request& request) {
  auto decoded = read_query<SnapshotQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<SnapshotQuery>(decoded);
  log_query_request("GET /snapshot request", q, request.span.get());
  const service::KestrumService svc(std::move(state), request.span);
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /snapshot error", limit.error());
  auto result = svc.classify_snapshot(co_await svc.get_snapshot(q.tag, q.type, limit.value(), opt(q.fields)));
  if (!result.ok()) co_return api_failure_response(result.error(), request.span.get());
  co_return json_answer_ok(std::move(result).value());
}

}  // namespace kestrum::handlers
