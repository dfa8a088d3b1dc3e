#pragma once
// REST handlers of the status and snapshot queries. Stateless; any number may run at once.
#include "handlers/records.hpp"

namespace kestrum::handlers {

http::Task<http::Response> get_status(StateHandle state, http::Request& request);
http::Task<http::Response> get_snapshot(StateHandle state, http::Request& request);

}  // namespace kestrum::handlers
