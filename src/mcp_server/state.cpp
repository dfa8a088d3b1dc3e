/*
 * Builds McpServerState values, each with a fresh SessionTable of its own; with_max_sessions is
 * the same construction with a session cap other than kDefaultMaxSessions.
 */
#include "mcp_server/state.hpp"

#include <utility>

namespace kestrum::mcp_server {

McpServerState::McpServerState(std::shared_ptr<const AppState> app_state, bool collect)
    : app(std::move(app_state)), sessions(std::make_shared<SessionTable>()), allow_collect(collect) {}

McpServerState McpServerState::with_max_sessions(std::shared_ptr<const AppState> app, bool allow_collect,
                                                 std::uint64_t max_sessions) {
  McpServerState state(std::move(app), allow_collect);
  state.max_sessions = max_sessions;
  return state;
}

}  // namespace kestrum::mcp_server
