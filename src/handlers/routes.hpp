#pragma once
// The REST route table of the main listener, in registration order, bound to the shared
// application state. Built once at start-up.
#include <memory>
#include <vector>

#include "handlers/main_router.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::handlers {

// Health, collect, tags, latest, oldest, sequence, status, snapshot, range, changes, overview,
// episodes, series (GET and POST, with their own body limit), semantics and the dump route
// (marked dump_only, so the assembly leaves it out while endpoints.dump is false).
std::vector<RouteSpec> rest_routes(std::shared_ptr<const AppState> state);

}  // namespace kestrum::handlers
