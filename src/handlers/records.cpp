#include "handlers/handlers.hpp"

#include "handlers/queries.hpp"
#include "handlers/service_answers.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"
#include "service/records_text.hpp"

namespace kestrum::handlers {
namespace {

using service::KestrumService;
using service::ServiceError;

log::DebugText dbg(const std::string& rendered) {
  return log::DebugText{rendered};
}

http::Response record_answer(const http::Request& request, const KestrumService& svc,
                             service::Checked<service::QueryResult> outcome) {
  auto result = svc.classify_query(std::move(outcome));
  if (!result.ok()) return api_failure_response(result.error(), request.span.get());
  return json_answer_ok(std::make_unique<service::RecordsText>(std::move(result).value()));
}

}  // namespace

http::Task<http::Response> list_tags(StateHandle state, http::Request& request) {
  auto decoded = read_query<TagsQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<TagsQuery>(decoded);
  log_query_request("GET /tags request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  if (q.type == "both") {
    auto both = svc.classify_list_tags_both(co_await svc.list_all_tags());
    if (!both.ok()) co_return api_failure_response(both.error(), request.span.get());
    const auto& tags = both.value();
    log::debug(kHandlersTarget, "GET /tags both succeeded",
               {{"client", tags.client.size()}, {"server", tags.server.size()}}, request.span.get());
    co_return json_ok(service::format_list_tags_both(tags.client, tags.server));
  }
  auto names = svc.classify_list_tags(co_await svc.list_tags(q.type));
  if (!names.ok()) co_return api_failure_response(names.error(), request.span.get());
  log::debug(kHandlersTarget, "GET /tags succeeded", {{"count", names.value().size()}}, request.span.get());
  co_return json_ok(service::format_list_tags(names.value(), q.type));
}

http::Task<http::Response> get_latest(StateHandle state, http::Request& request) {
  auto decoded = read_query<LatestQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<LatestQuery>(decoded);
  log_query_request("GET /latest request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /latest error", limit.error());
  co_return record_answer(request, svc, co_await svc.get_latest(q.tag, q.type, limit.value()));
}

http::Task<http::Response> get_oldest(StateHandle state, http::Request& request) {
  auto decoded = read_query<OldestQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<OldestQuery>(decoded);
  log_query_request("GET /oldest request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /oldest error", limit.error());
  co_return record_answer(request, svc, co_await svc.get_oldest(q.tag, q.type, limit.value()));
}

http::Task<http::Response> dump_tag(StateHandle state, http::Request& request) {
  auto decoded = read_query<DumpQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<DumpQuery>(decoded);
  log_query_request("GET /dump request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  // Without a limit the whole buffer is answered, not one record.
  std::optional<std::uint64_t> limit;
  if (q.limit) {
    auto parsed = svc.parse_limit(opt(q.limit));
    if (!parsed) co_return parse_failure(request, "GET /dump error", parsed.error());
    limit = parsed.value();
  }
  co_return record_answer(request, svc, co_await svc.dump_tag(q.tag, q.type, limit));
}

http::Task<http::Response> get_sequence(StateHandle state, http::Request& request) {
  auto decoded = read_query<SequenceQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<SequenceQuery>(decoded);
  const auto seq_text = debug_optional(q.seq);
  const auto limit_text = debug_optional(q.limit);
  const auto direction_text = debug_optional(q.direction);
  log::debug(kHandlersTarget, "GET /sequence request",
             {{"tag", q.tag},
              {"type", q.type},
              {"sequence", dbg(seq_text)},
              {"limit", dbg(limit_text)},
              {"params.direction", dbg(direction_text)}},
             request.span.get());
  const KestrumService svc(std::move(state), request.span);
  auto direction = storage::QueryDirection::Forward;
  if (q.direction) {
    auto parsed = service::parse_direction(*q.direction);
    if (!parsed) co_return parse_failure(request, "GET /sequence error", parsed.error());
    direction = parsed.value();
  }
  if (!q.seq || q.seq->empty()) {
    log::debug(kHandlersTarget, "GET /sequence error: missing seq", {}, request.span.get());
    co_return api_failure_response(ServiceError::invalid_request("missing required query parameter: seq"),
                                   request.span.get());
  }
  auto seq = KestrumService::parse_seq(*q.seq);
  if (!seq) co_return parse_failure(request, "GET /sequence error", seq.error());
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /sequence error", limit.error());
  co_return record_answer(request, svc,
                          co_await svc.get_sequence(q.tag, q.type, seq.value(), limit.value(), direction));
}

http::Task<http::Response> get_range(StateHandle state, http::Request& request) {
  auto decoded = read_query<RangeQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<RangeQuery>(decoded);
  log_query_request("GET /range request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  co_return record_answer(request, svc,
                          co_await svc.get_range(q.tag, q.type, opt(q.from), opt(q.to), opt(q.limit),
                                                 opt(q.direction), opt(q.event), opt(q.fields)));
}

http::Task<http::Response> get_changes(StateHandle state, http::Request& request) {
  auto decoded = read_query<ChangesQuery>(request.query());
  if (auto* rejection = std::get_if<QueryRejection>(&decoded)) co_return query_rejection_response(*rejection);
  const auto& q = std::get<ChangesQuery>(decoded);
  log_query_request("GET /changes request", q, request.span.get());
  const KestrumService svc(std::move(state), request.span);
  auto result = svc.classify_changes(co_await svc.get_changes(q.tag, q.type, q.field, opt(q.min_delta),
                                                              opt(q.from), opt(q.to), opt(q.limit),
                                                              opt(q.direction), opt(q.fields)));
  if (!result.ok()) co_return api_failure_response(result.error(), request.span.get());
  co_return json_answer_ok(std::make_unique<service::RecordsText>(std::move(result).value()));
}

}  // namespace kestrum::handlers
