/*
 * Handles one ingest request. It reads the body and logs its size, then answers 415 unless the
 * Content-Type is JSON and 400 unless the body is valid UTF-8. Only then does it pass the body to
 * the service. The service's collect result goes through classify_collect, which yields either a
 * failure answer or 202 with the formatted result.
 */
#include "handlers/handlers.hpp"

#include <fmt/format.h>

#include "handlers/errors.hpp"
#include "handlers/service_answers.hpp"
#include "platform/text/utf8.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {

http::Task<http::Response> collect(StateHandle state, http::Request& request) {
  auto read = co_await request.read_body();
  // Over the limit (413), unreadable, or the connection is gone: the framework's answer.
  if (!read) co_return std::move(read).error();
  const std::string& body = read.value();

  KESTRUM_LOG(log::Level::Debug, kHandlersTarget,
              fmt::format("Received request in collect handler, body size: {} bytes", body.size()), {},
              request.span.get());

  // The content type is checked only after reading and logging, so even a refused request leaves
  // its body size in the log.
  if (auto refused = refuse_unless_json(request)) co_return std::move(*refused);

  if (auto fault = text::utf8_fault(body)) {
    KESTRUM_LOG(log::Level::Debug, kHandlersTarget,
                fmt::format("Rejecting payload: body is not valid UTF-8: {}", *fault), {},
                request.span.get());
    co_return http::json_response(400,
                                  error_body(fmt::format("request body is not valid UTF-8: {}", *fault)));
  }

  const service::KestrumService svc(std::move(state), request.span);
  auto result = svc.classify_collect(co_await svc.collect(body));
  if (!result.ok()) co_return api_failure_response(result.error(), request.span.get());
  co_return http::json_response(202, service::format_collect_result(result.value()));
}

}  // namespace kestrum::handlers
