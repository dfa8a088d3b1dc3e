#pragma once
// The generic layers of a router: request time-out, per-request trace span and the router-wide
// request-body limit. Each returns a Layer; the services they build are stateless apart from
// their settings and may be called from any thread.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/http/http.hpp"

namespace kestrum::http {

// Answers 503 with an empty body and no headers when the inner service has not produced a
// response within `timeout`; the inner work is cancelled where it stands. A streamed response
// is exempt once its head has been returned.
Layer timeout_layer(std::chrono::seconds timeout);

// Opens a DEBUG span "request" (method, uri, version) nested in the request's span, logs
// "started processing request" / "finished processing request" (latency, status) and ERROR
// "response failed" for 5xx answers, all under `target`.
Layer trace_layer(std::string_view target);

// Sets the request's body ceiling; a route's own limit, applied closer to the handler, wins.
Layer body_limit_layer(std::uint64_t limit);

// The answer of a body reader over its limit: 413, text/plain, "Failed to buffer the request
// body: length limit exceeded".
Response body_too_large_response();

}  // namespace kestrum::http
