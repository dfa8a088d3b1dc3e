#include "handlers/handlers.hpp"

#include "build_info.hpp"
#include "platform/json/escape.hpp"

namespace kestrum::handlers {

std::string health_body() {
  std::string body = "{\"status\":\"ok\",\"version\":";
  json::append_quoted(body, kFullVersion);
  body.push_back('}');
  return body;
}

http::Task<http::Response> health(http::Request&) {
  co_return http::json_response(200, health_body());
}

}  // namespace kestrum::handlers
