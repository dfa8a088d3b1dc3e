/*
 * Serves the constant data-semantics document as plain text with status 200, after a DEBUG event
 * tied to the request's span.
 */
#include "handlers/handlers.hpp"

#include "handlers/log_target.hpp"
#include "platform/log/log.hpp"
#include "service/semantics.hpp"

namespace kestrum::handlers {

http::Task<http::Response> get_semantics(http::Request& request) {
  log::debug(kHandlersTarget, "GET /api/v1/semantics request", {}, request.span.get());
  co_return http::text_response(200, std::string(service::semantics_document()));
}

}  // namespace kestrum::handlers
