/*
 * Builds the route table. Each state-taking handler is wrapped in a closure holding a copy of the
 * shared state pointer, and rows are appended in the order the router registers them. Health and
 * semantics take no state. Series gets a body limit derived from the configured tag count, and
 * dump is flagged so the assembly can drop it.
 */
#include "handlers/routes.hpp"

#include "app_state.hpp"
#include "handlers/handlers.hpp"

namespace kestrum::handlers {
namespace {

using Handler = http::Task<http::Response> (*)(StateHandle, http::Request&);

// Capturing the shared pointer by value keeps the application state alive for as long as the
// router's service holds this closure.
http::Service with_state(const StateHandle& state, Handler handler) {
  return [state, handler](http::Request& request) { return handler(state, request); };
}

}  // namespace

std::vector<RouteSpec> rest_routes(std::shared_ptr<const AppState> state) {
  std::vector<RouteSpec> routes;
  const auto add = [&routes](std::string path, std::string method, http::Service handler,
                             bool dump_only = false) {
    routes.push_back(
        RouteSpec{std::move(path), std::move(method), std::move(handler), std::nullopt, dump_only});
  };
  add("/health", "GET", [](http::Request& request) { return health(request); });
  add("/api/v1/collect", "POST", with_state(state, &collect));
  add("/api/v1/tags", "GET", with_state(state, &list_tags));
  add("/api/v1/latest", "GET", with_state(state, &get_latest));
  add("/api/v1/oldest", "GET", with_state(state, &get_oldest));
  add("/api/v1/sequence", "GET", with_state(state, &get_sequence));
  add("/api/v1/status", "GET", with_state(state, &get_status));
  add("/api/v1/snapshot", "GET", with_state(state, &get_snapshot));
  add("/api/v1/range", "GET", with_state(state, &get_range));
  add("/api/v1/changes", "GET", with_state(state, &get_changes));
  add("/api/v1/overview", "GET", with_state(state, &get_overview));
  add("/api/v1/episodes", "GET", with_state(state, &get_episodes));
  // For example, 4096 tags give 4096 * 112 + 1024 = 459776 bytes, the same limit for both the GET
  // and POST rows.
  const auto series_limit = series_body_limit(state->series_max_tags);
  routes.push_back(RouteSpec{"/api/v1/series", "GET", with_state(state, &get_series), series_limit, false});
  routes.push_back(RouteSpec{"/api/v1/series", "POST", with_state(state, &post_series), series_limit, false});
  add("/api/v1/semantics", "GET", [](http::Request& request) { return get_semantics(request); });
  add("/api/v1/dump", "GET", with_state(state, &dump_tag), true);
  return routes;
}

}  // namespace kestrum::handlers
