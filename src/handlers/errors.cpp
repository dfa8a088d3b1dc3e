/*
 * Builds the JSON failure answers shared by the REST handlers, each with a body from error_body.
 * Of these answers only the 400 and the 415 log anything. The 415 check reads the Content-Type
 * header through is_application_json.
 */
#include "handlers/errors.hpp"

#include "handlers/log_target.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace kestrum::handlers {

std::string error_body(std::string_view message) {
  std::string out;
  json::Writer(out).begin_object().member("error", message).end_object();
  return out;
}

http::Response invalid_request_response(std::string_view message, const log::Span* span) {
  log::debug(kHandlersTarget, "request rejected", {{"error", message}}, span);
  return http::json_response(400, error_body(message));
}

http::Response overloaded_response(std::string_view message, std::uint64_t retry_after_secs) {
  auto response = http::json_response(503, error_body(message));
  if (retry_after_secs != 0) response.headers.add("Retry-After", std::to_string(retry_after_secs));
  return response;
}

http::Response internal_error_response() {
  return http::json_response(500, error_body("internal storage error"));
}

bool is_application_json(std::string_view content_type) {
  // Cutting at the first ';' drops parameters: "Application/JSON; charset=utf-8" trims to
  // "Application/JSON" and matches. With no ';', find gives npos and substr keeps the whole value.
  const std::string_view media_type =
      text::trim_unicode_space(content_type.substr(0, content_type.find(';')));
  return text::equals_ignoring_ascii_case(media_type, "application/json");
}

std::optional<http::Response> refuse_unless_json(const http::Request& request) {
  const auto header = request.header("Content-Type");
  // A header that is not visible ASCII becomes empty text, so it fails the test and its raw bytes
  // never reach the log.
  const std::string_view content_type =
      header && http::is_visible_header_value(*header) ? std::string_view(*header) : std::string_view();
  if (is_application_json(content_type)) return std::nullopt;
  log::debug(kHandlersTarget, "Rejecting request: Content-Type must be application/json",
             {{"content_type", content_type}}, request.span.get());
  return http::json_response(415, error_body("Content-Type must be application/json"));
}

}  // namespace kestrum::handlers
