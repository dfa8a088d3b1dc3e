#pragma once
// GET /health: a liveness answer with the program version. Stateless.
#include "platform/http/http.hpp"

namespace kestrum::handlers {

// {"status":"ok","version":"<version>-<build id>"}
std::string health_body();

// 200 with the health object; reads nothing from the request.
http::Task<http::Response> health(http::Request& request);

}  // namespace kestrum::handlers
