#include "handlers/handlers.hpp"

#include "platform/log/log.hpp"

namespace kestrum::handlers {

http::Task<http::Response> get_semantics(http::Request&) {
  log::debug("kestrum::handlers", "GET /api/v1/semantics request");
  co_return http::text_response(200, std::string(semantics_document()));
}

}  // namespace kestrum::handlers
