#pragma once
// The state every route of the MCP listener shares: the application state, the legacy SSE
// session table and the listener's limits. One value per MCP server, made at start-up and
// read-only afterwards except for the session table, which guards itself.
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace kestrum {
struct AppState;
}

namespace kestrum::mcp_server {

// One open legacy SSE session; defined with the SSE transport.
struct McpSession;

// Session id -> session, behind a readers-writer lock. Hold the lock only for map operations,
// never across a suspension point, so a waiting writer never stalls a worker thread for long.
struct SessionTable {
  mutable std::shared_mutex lock;
  std::map<std::string, std::shared_ptr<McpSession>> sessions;
};

inline constexpr std::uint64_t kDefaultMaxSessions = 1024;

struct McpServerState {
  // An empty session table, kDefaultMaxSessions, no request time-out.
  McpServerState(std::shared_ptr<const AppState> app, bool allow_collect);
  static McpServerState with_max_sessions(std::shared_ptr<const AppState> app, bool allow_collect,
                                          std::uint64_t max_sessions);

  std::shared_ptr<const AppState> app;
  std::shared_ptr<SessionTable> sessions;
  std::uint64_t max_sessions = kDefaultMaxSessions;
  std::uint64_t request_timeout_secs = 0;  // 0 = no time-out layer
  bool allow_collect = false;              // whether the collect tool may ingest
  // Whether the listener is bound to a loopback address: it then answers only requests that name
  // a loopback host, so a page that rebinds its own name to the loopback address is refused.
  bool loopback_listener = true;
};

}  // namespace kestrum::mcp_server
