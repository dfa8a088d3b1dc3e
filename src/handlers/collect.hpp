#pragma once
// POST /api/v1/collect: one ingest payload per request. Checks the content type and the body's
// encoding itself, then runs the service's ingest. Stateless; any number may run at once.
#include "handlers/records.hpp"

namespace kestrum::handlers {

http::Task<http::Response> collect(StateHandle state, http::Request& request);

}  // namespace kestrum::handlers
