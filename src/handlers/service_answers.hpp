#pragma once
// The HTTP answers of query-service outcomes shared by the REST record handlers. Stateless
// functions, callable from any thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handlers/log_target.hpp"
#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "service/answer_text.hpp"
#include "service/args.hpp"
#include "service/queries.hpp"
#include "service/service_error.hpp"

namespace kestrum::handlers {

// 400, 503 (Retry-After unless 0) or 500 for a failed query; the 400's DEBUG event is logged inside `span`
// (pass the request's span).
http::Response api_failure_response(const service::ServiceError& error, const log::Span* span);

// 200 with a JSON body.
http::Response json_ok(std::string body);

// 200 with the JSON text of an answer: whole with Content-Length when short, streamed as it is
// written when long (above http::kStreamThreshold).
http::Response json_answer_ok(std::unique_ptr<service::AnswerText> text);

// A classified answer: its failure (see api_failure_response, logged inside the request's span)
// or json_answer_ok.
http::Response json_answer(
    const http::Request& request,
    platform::Expected<std::unique_ptr<service::AnswerText>, service::ServiceError> result);

// A failure of a handler's own argument parsing: its DEBUG `event` with the error, then 400.
http::Response parse_failure(const http::Request& request, std::string_view event,
                             const std::string& message);

using service::opt;

// Debug rendering of an optional query field: `Some("text")` or `None`.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace kestrum::handlers
