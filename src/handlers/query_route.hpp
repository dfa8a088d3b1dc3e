#pragma once
// The opening every REST query route shares: read the query string into the query's argument
// record (service/queries.hpp), refuse it when it does not fit, log the route's request event
// and make the query service for this request. A route then says only what is its own.
// Stateless; any number may run at once.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "handlers/handlers.hpp"
#include "handlers/queries.hpp"
#include "handlers/service_answers.hpp"
#include "platform/log/log.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {

// The DEBUG request event of a query route, naming every argument of its record in the record's
// reading order: required ones as given, optional ones in their debugging form. Built only when
// the event passes the filter.
template <typename R>
void log_query_request(std::string_view message, const R& query, const log::Span* span) {
  if (!log::enabled(log::Level::Debug, kHandlersTarget)) return;
  constexpr auto& bindings = service::QueryFields<R>::fields;
  std::array<std::string, bindings.size()> rendered;
  std::vector<log::Field> fields;
  fields.reserve(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    if (bindings[i].required != nullptr) {
      fields.emplace_back(bindings[i].name, std::string_view(query.*(bindings[i].required)));
    } else {
      rendered[i] = debug_optional(query.*(bindings[i].optional));
      fields.emplace_back(bindings[i].name, log::DebugText{rendered[i]});
    }
  }
  log::emit(log::Level::Debug, kHandlersTarget, message, fields, span);
}

// The sequence route's request event names two arguments its own way: `sequence` for seq and
// `params.direction` for direction.
void log_query_request(std::string_view message, const SequenceQuery& query, const log::Span* span);

// The answer of a query route: reads record R from the request's query string, a misfit
// answering 400 (see query_rejection_response); logs `event` (see log_query_request) and then
// answers what `own(request, query, service)` answers, the service bound to this request and its
// span. `own` is kept in the route's frame and its arguments outlive it.
template <typename R, typename Own>
http::Task<http::Response> query_route(StateHandle state, http::Request& request, std::string_view event,
                                       Own own) {
  auto decoded = read_query<R>(request.query());
  if (!decoded) co_return query_rejection_response(decoded.error());
  const R& query = decoded.value();
  log_query_request(event, query, request.span.get());
  const service::KestrumService svc(std::move(state), request.span);
  co_return co_await own(request, query, svc);
}

}  // namespace kestrum::handlers
