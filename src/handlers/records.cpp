/*
 * Implements the record query routes. Each public handler passes its argument record type, a
 * request event text and a private answer function to query_route, which reads the query string
 * and builds the per-request service. The answer function then parses limits, direction or
 * sequence, awaits the service's fetch and classifies the outcome. It returns a 200 JSON answer or
 * the failure's answer. Parse failures are logged at DEBUG and answered as invalid requests before
 * any fetch is awaited.
 */
#include "handlers/handlers.hpp"

#include "handlers/query_route.hpp"
#include "handlers/service_answers.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"
#include "service/records_text.hpp"

namespace kestrum::handlers {
namespace {

using service::KestrumService;
using service::ServiceError;

// 200 with the JSON text of classified records (or of changes), else the failure's answer.
template <typename T>
http::Response records_answer(const http::Request& request,
                              platform::Expected<T, service::ServiceError> result) {
  // Any classified failure goes through api_failure_response, so the error's kind, not this route,
  // picks the invalid-request, overload or internal answer.
  if (!result.ok()) return api_failure_response(result.error(), request.span.get());
  // The records text is handed over as a body source rather than rendered into a string here.
  return json_answer_ok(std::make_unique<service::RecordsText>(std::move(result).value()));
}

http::Task<http::Response> answer_tags(http::Request& request, const TagsQuery& q,
                                       const KestrumService& svc) {
  // Only the exact text "both" takes the two-list path; any other type is passed to list_tags and
  // echoed to the formatter.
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

http::Task<http::Response> answer_latest(http::Request& request, const LatestQuery& q,
                                         const KestrumService& svc) {
  // The limit is parsed before the fetch is awaited, so a malformed limit answers 400 without
  // calling the service's query.
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /latest error", limit.error());
  co_return records_answer(request,
                           svc.classify_query(co_await svc.get_latest(q.tag, q.type, limit.value())));
}

http::Task<http::Response> answer_oldest(http::Request& request, const OldestQuery& q,
                                         const KestrumService& svc) {
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /oldest error", limit.error());
  co_return records_answer(request,
                           svc.classify_query(co_await svc.get_oldest(q.tag, q.type, limit.value())));
}

http::Task<http::Response> answer_dump(http::Request& request, const DumpQuery& q,
                                       const KestrumService& svc) {
  // Without a limit the whole buffer is answered, not one record.
  std::optional<std::uint64_t> limit;
  // An absent limit stays empty and is passed on as such; a given one must parse like the other
  // routes' limits.
  if (q.limit) {
    auto parsed = svc.parse_limit(opt(q.limit));
    if (!parsed) co_return parse_failure(request, "GET /dump error", parsed.error());
    limit = parsed.value();
  }
  co_return records_answer(request, svc.classify_query(co_await svc.dump_tag(q.tag, q.type, limit)));
}

http::Task<http::Response> answer_sequence(http::Request& request, const SequenceQuery& q,
                                           const KestrumService& svc) {
  // Direction defaults to forward when absent, and it is checked before seq, so a bad direction is
  // reported even when seq is also missing.
  auto direction = storage::QueryDirection::Forward;
  if (q.direction) {
    auto parsed = service::parse_direction(*q.direction);
    if (!parsed) co_return parse_failure(request, "GET /sequence error", parsed.error());
    direction = parsed.value();
  }
  // An empty value, as in "seq=", counts as missing here and never reaches parse_seq.
  if (!q.seq || q.seq->empty()) {
    log::debug(kHandlersTarget, "GET /sequence error: missing seq", {}, request.span.get());
    co_return api_failure_response(ServiceError::invalid_request("missing required query parameter: seq"),
                                   request.span.get());
  }
  // parse_seq is called on the class, not on svc, so it uses no per-request state.
  auto seq = KestrumService::parse_seq(*q.seq);
  if (!seq) co_return parse_failure(request, "GET /sequence error", seq.error());
  auto limit = svc.parse_limit(opt(q.limit));
  if (!limit) co_return parse_failure(request, "GET /sequence error", limit.error());
  co_return records_answer(request, svc.classify_query(co_await svc.get_sequence(q.tag, q.type, seq.value(),
                                                                                 limit.value(), direction)));
}

http::Task<http::Response> answer_range(http::Request& request, const RangeQuery& q,
                                        const KestrumService& svc) {
  // Range hands all its optional arguments to the service as they came, with no parsing here; any
  // failure returns through classify_query and records_answer.
  co_return records_answer(
      request, svc.classify_query(co_await svc.get_range(q.tag, q.type, opt(q.from), opt(q.to), opt(q.limit),
                                                         opt(q.direction), opt(q.event), opt(q.fields))));
}

http::Task<http::Response> answer_changes(http::Request& request, const ChangesQuery& q,
                                          const KestrumService& svc) {
  // Changes classifies with classify_changes instead of classify_query, and its required field
  // argument is passed straight through.
  co_return records_answer(request, svc.classify_changes(co_await svc.get_changes(
                                        q.tag, q.type, q.field, opt(q.min_delta), opt(q.from), opt(q.to),
                                        opt(q.limit), opt(q.direction), opt(q.fields))));
}

}  // namespace

// Replaces the generic template for this record so the event names seq as sequence and direction
// as params.direction. Tag and type are logged as given; the optional ones are logged in their
// Some/None form.
void log_query_request(std::string_view message, const SequenceQuery& q, const log::Span* span) {
  KESTRUM_LOG(log::Level::Debug, kHandlersTarget, message,
              {{"tag", q.tag},
               {"type", q.type},
               {"sequence", log::DebugText{debug_optional(q.seq)}},
               {"limit", log::DebugText{debug_optional(q.limit)}},
               {"params.direction", log::DebugText{debug_optional(q.direction)}}},
              span);
}

// Each handler returns query_route's task as is; the record type decides which fields are read,
// and the answer function supplies the route's own step.
http::Task<http::Response> list_tags(StateHandle state, http::Request& request) {
  return query_route<TagsQuery>(std::move(state), request, "GET /tags request", answer_tags);
}

http::Task<http::Response> get_latest(StateHandle state, http::Request& request) {
  return query_route<LatestQuery>(std::move(state), request, "GET /latest request", answer_latest);
}

http::Task<http::Response> get_oldest(StateHandle state, http::Request& request) {
  return query_route<OldestQuery>(std::move(state), request, "GET /oldest request", answer_oldest);
}

http::Task<http::Response> dump_tag(StateHandle state, http::Request& request) {
  return query_route<DumpQuery>(std::move(state), request, "GET /dump request", answer_dump);
}

http::Task<http::Response> get_sequence(StateHandle state, http::Request& request) {
  return query_route<SequenceQuery>(std::move(state), request, "GET /sequence request", answer_sequence);
}

http::Task<http::Response> get_range(StateHandle state, http::Request& request) {
  return query_route<RangeQuery>(std::move(state), request, "GET /range request", answer_range);
}

http::Task<http::Response> get_changes(StateHandle state, http::Request& request) {
  return query_route<ChangesQuery>(std::move(state), request, "GET /changes request", answer_changes);
}

}  // namespace kestrum::handlers
