/*
 * Provides shared answer builders for the handlers. They map a service failure's kind to its
 * response, log parse errors and answer them as invalid requests, and wrap JSON bodies with status
 * 200. They also render optional strings for debug logs.
 */
#include "handlers/service_answers.hpp"

#include "handlers/errors.hpp"
#include "platform/http/text_body.hpp"
#include "platform/json/escape.hpp"

namespace kestrum::handlers {

// Internal falls out of the switch to the generic internal-error answer; the error's message is
// not passed to that answer.
http::Response api_failure_response(const service::ServiceError& error, const log::Span* span) {
  switch (error.kind) {
    case service::ServiceError::Kind::InvalidRequest:
      return invalid_request_response(error.message, span);
    case service::ServiceError::Kind::Overloaded:
      return overloaded_response(error.message, error.retry_after_secs);
    case service::ServiceError::Kind::Internal:
      break;
  }
  return internal_error_response();
}

http::Response parse_failure(const http::Request& request, std::string_view event,
                             const std::string& message) {
  log::debug(kHandlersTarget, event, {{"error", message}}, request.span.get());
  return api_failure_response(service::ServiceError::invalid_request(message), request.span.get());
}

http::Response json_ok(std::string body) {
  return http::json_response(200, std::move(body));
}

http::Response json_answer_ok(std::unique_ptr<service::AnswerText> text) {
  return http::text_source_response(200, http::kApplicationJson, std::move(text));
}

http::Response json_answer(
    const http::Request& request,
    platform::Expected<std::unique_ptr<service::AnswerText>, service::ServiceError> result) {
  if (!result.ok()) return api_failure_response(result.error(), request.span.get());
  return json_answer_ok(std::move(result).value());
}

// Renders the debugging form: an absent value gives None, and "ab" gives Some("ab"), with the
// content quoted and escaped as JSON.
std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(";
  json::append_quoted(out, *value);
  out += ')';
  return out;
}

}  // namespace kestrum::handlers
