#pragma once
// REST handlers of the record queries: tags, latest, oldest, dump, sequence, range, changes.
// Each decodes its query string, logs the request, calls the query service for this request
// and writes its result (200, JSON) or failure. Stateless; any number may run at once.
#include <memory>

#include "platform/http/http.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::handlers {

using StateHandle = std::shared_ptr<const AppState>;

http::Task<http::Response> list_tags(StateHandle state, http::Request& request);
http::Task<http::Response> get_latest(StateHandle state, http::Request& request);
http::Task<http::Response> get_oldest(StateHandle state, http::Request& request);
http::Task<http::Response> dump_tag(StateHandle state, http::Request& request);
http::Task<http::Response> get_sequence(StateHandle state, http::Request& request);
http::Task<http::Response> get_range(StateHandle state, http::Request& request);
http::Task<http::Response> get_changes(StateHandle state, http::Request& request);

}  // namespace kestrum::handlers
