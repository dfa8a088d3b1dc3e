#pragma once
// Starting the MCP listener: binds its socket, serves the MCP router on it in a task of its own,
// and hands back a handle through which start-up stops it at shutdown. The handle is used by
// one task; the serving task runs on the runtime's threads.
#include <boost/asio/any_io_executor.hpp>
#include <vector>

#include <cstdint>
#include <memory>
#include <string>

#include "cli/runtime_config.hpp"
#include "platform/expected.hpp"

namespace kestrum {
struct AppState;
}
namespace kestrum::http {
class Server;
}

namespace kestrum::mcp_server {

// The running MCP serving task. Dropping the handle leaves the task running.
class McpServerHandle {
 public:
  explicit McpServerHandle(std::shared_ptr<http::Server> server);

  // Stops accepting and releases the listener at once. Open connections are told to finish too:
  // an idle one closes, one in the middle of a request closes after its response, and an open
  // event stream ends, so that no MCP connection keeps the application state alive past
  // shutdown. Does not wait; idempotent.
  void abort();

 private:
  std::shared_ptr<http::Server> server_;
};

// Either the running task's handle or "Failed to bind MCP server to {addr}: {os error}".

// Creates the MCP state over `app`, builds the router, logs INFO "Starting MCP server" (addr),
// binds `addr` and spawns the serving task on `executor`. On a bind failure nothing is spawned
// and the state, router and `app` are released before it returns. A serving failure is logged
// at ERROR "MCP server error" (error) and ends only the MCP listener. Connections are served on
// `workers` when given (see http::ServerOptions::workers).
platform::Expected<McpServerHandle> spawn_server(boost::asio::any_io_executor executor,
                                                 const cli::SocketAddress& addr,
                                                 std::shared_ptr<const AppState> app, bool allow_collect,
                                                 std::uint64_t request_timeout_secs,
                                                 std::vector<boost::asio::any_io_executor> workers = {});

}  // namespace kestrum::mcp_server
