#pragma once
// Failure answers of the REST handlers and the JSON content-type test. Stateless functions,
// callable from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/log/log.hpp"

namespace kestrum::handlers {

// {"error":message}, compact, the message JSON-escaped.
std::string error_body(std::string_view message);

// The answers for the three kinds of query failure, each with Content-Type application/json:
// - an invalid request: 400 with the caller's message; logs DEBUG "request rejected" (`error`)
//   inside `span`, the request's span, so that the event keeps the request id;
// - an overload: 503 with the message and Retry-After: retry_after_secs, unless that is 0;
// - an internal failure: 500 with the fixed text "internal storage error", cause never shown.
http::Response invalid_request_response(std::string_view message, const log::Span* span = nullptr);
http::Response overloaded_response(std::string_view message, std::uint64_t retry_after_secs);
http::Response internal_error_response();

// True when the text before the first ';', trimmed of white space, is "application/json" in
// any letter case; parameters are ignored. Callers pass the Content-Type value, or an empty
// text when the header is missing or not visible ASCII (which fails).
bool is_application_json(std::string_view content_type);

// The answer to a JSON body route's request whose Content-Type is not JSON (missing, not
// visible ASCII, or another media type): 415 {"error":"Content-Type must be application/json"},
// after DEBUG "Rejecting request: Content-Type must be application/json" (`content_type`, empty
// unless visible ASCII) inside the request's span. Nothing when it is JSON.
std::optional<http::Response> refuse_unless_json(const http::Request& request);

}  // namespace kestrum::handlers
