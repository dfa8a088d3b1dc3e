/*
 * Answers the liveness route with a fixed JSON object naming status ok and the build's full
 * version, reading no request or state.
 */
#include "handlers/handlers.hpp"

#include "build_info.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::handlers {

std::string health_body() {
  std::string body;
  json::Writer(body).begin_object().member("status", "ok").member("version", kFullVersion).end_object();
  return body;
}

http::Task<http::Response> health(http::Request&) {
  co_return http::json_response(200, health_body());
}

}  // namespace kestrum::handlers
