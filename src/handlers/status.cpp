/*
 * Answers the REST status and snapshot queries. Each public handler passes query_route its query
 * type, a request event name and an answer function, and query_route supplies the parsed query and
 * the service. Each answer function awaits the service's fetch, classifies the outcome, and
 * returns either a failure response or a 200 JSON body.
 */
#include "handlers/handlers.hpp"

#include "handlers/query_route.hpp"
#include "handlers/service_answers.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {
namespace {

using service::KestrumService;

http::Task<http::Response> answer_status(http::Request& request, const StatusQuery& q,
                                         const KestrumService& svc) {
  auto result = svc.classify_status(co_await svc.get_status(q.tag, q.type));
  if (!result.ok()) co_return api_failure_response(result.error(), request.span.get());
  co_return json_ok(service::format_status_result(result.value(), q.tag, q.type));
}

http::Task<http::Response> answer_snapshot(http::Request& request, const SnapshotQuery& q,
                                           const KestrumService& svc) {
  // An invalid limit ends the request with a 400 before the service is asked for a snapshot.
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /snapshot error", limit.error());
  co_return json_answer(
      request, svc.classify_snapshot(co_await svc.get_snapshot(q.tag, q.type, limit.value(), opt(q.fields))));
}

}  // namespace

http::Task<http::Response> get_status(StateHandle state, http::Request& request) {
  return query_route<StatusQuery>(std::move(state), request, "GET /status request", answer_status);
}

http::Task<http::Response> get_snapshot(StateHandle state, http::Request& request) {
  return query_route<SnapshotQuery>(std::move(state), request, "GET /snapshot request", answer_snapshot);
}

}  // namespace kestrum::handlers
