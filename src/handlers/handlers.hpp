#pragma once
// The REST handlers of the main listener. Each decodes its request, logs it, calls the query
// service for this request and writes its result (200, JSON) or failure. Stateless; any number
// may run at once.
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::handlers {

using StateHandle = std::shared_ptr<const AppState>;

// GET /health: 200 with {"status":"ok","version":"<version>-<build id>"}; reads nothing from
// the request.
std::string health_body();
http::Task<http::Response> health(http::Request& request);

// POST /api/v1/collect: one ingest payload per request. Checks the content type and the body's
// encoding itself, then runs the service's ingest.
http::Task<http::Response> collect(StateHandle state, http::Request& request);

// The record queries: tags, latest, oldest, dump, sequence, range, changes.
http::Task<http::Response> list_tags(StateHandle state, http::Request& request);
http::Task<http::Response> get_latest(StateHandle state, http::Request& request);
http::Task<http::Response> get_oldest(StateHandle state, http::Request& request);
http::Task<http::Response> dump_tag(StateHandle state, http::Request& request);
http::Task<http::Response> get_sequence(StateHandle state, http::Request& request);
http::Task<http::Response> get_range(StateHandle state, http::Request& request);
http::Task<http::Response> get_changes(StateHandle state, http::Request& request);

// The status and snapshot queries.
http::Task<http::Response> get_status(StateHandle state, http::Request& request);
http::Task<http::Response> get_snapshot(StateHandle state, http::Request& request);

// The fleet queries: overview, episodes, and series by query string (GET) or JSON body (POST,
// which checks the content type itself).
http::Task<http::Response> get_overview(StateHandle state, http::Request& request);
http::Task<http::Response> get_episodes(StateHandle state, http::Request& request);
http::Task<http::Response> get_series(StateHandle state, http::Request& request);
http::Task<http::Response> post_series(StateHandle state, http::Request& request);

// GET /api/v1/semantics: 200, text/plain; charset=utf-8, the data-semantics document (see
// service/semantics.hpp) as the body. Logs DEBUG "GET /api/v1/semantics request".
http::Task<http::Response> get_semantics(http::Request& request);

}  // namespace kestrum::handlers
