#pragma once
// The HTTP answers of query-service outcomes shared by the REST record handlers. Stateless
// functions, callable from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/log/log.hpp"
#include "service/args.hpp"
#include "service/queries.hpp"
#include "service/service_error.hpp"

namespace kestrum::handlers {

inline constexpr std::string_view kHandlersTarget = "kestrum::handlers";

// 400, 503 (Retry-After unless 0) or 500 for a failed query.
http::Response api_failure_response(const service::ServiceError& error);

// 200 with a JSON body.
http::Response json_ok(std::string body);

// A failure of a handler's own argument parsing: its DEBUG `event` with the error, then 400.
http::Response parse_failure(const http::Request& request, std::string_view event, const std::string& message);

using service::opt;

// Debug rendering of an optional query field: `Some("text")` or `None`.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace kestrum::handlers
