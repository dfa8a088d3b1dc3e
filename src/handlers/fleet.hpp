#pragma once
// REST handlers of the fleet queries: overview, episodes and series (GET and POST). Each reads
// its arguments, logs the request, calls the query service for this request and writes its
// result (200, JSON) or failure. Stateless; any number may run at once.
#include "handlers/records.hpp"

namespace kestrum::handlers {

http::Task<http::Response> get_overview(StateHandle state, http::Request& request);
http::Task<http::Response> get_episodes(StateHandle state, http::Request& request);
http::Task<http::Response> get_series(StateHandle state, http::Request& request);
http::Task<http::Response> post_series(StateHandle state, http::Request& request);

}  // namespace kestrum::handlers
