/*
 * Wires the MCP listener together: spawn_server packs the application state and flags into
 * McpServerState, hands it to the router, binds the socket and runs the http::Server in a
 * coroutine on the given executor. The returned McpServerHandle shares ownership of that server
 * with the coroutine, so abort() can shut it down while the task still runs. A failure escaping
 * run() is turned into log text by exception_text.
 */
#include "mcp_server/server.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <utility>

#include "mcp_server/log_target.hpp"
#include "mcp_server/router.hpp"
#include "mcp_server/state.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"

namespace kestrum::mcp_server {

namespace asio = boost::asio;

namespace {

// Rethrows to read the message; anything not derived from std::exception still yields a fixed
// text.
std::string exception_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

McpServerHandle::McpServerHandle(std::shared_ptr<http::Server> server) : server_(std::move(server)) {}

void McpServerHandle::abort() {
  // A null pointer, as in a moved-from handle, makes this a no-op.
  if (server_) server_->shutdown();
}

platform::Expected<McpServerHandle> spawn_server(asio::any_io_executor executor,
                                                 const cli::SocketAddress& addr,
                                                 std::shared_ptr<const AppState> app, bool allow_collect,
                                                 std::uint64_t request_timeout_secs,
                                                 std::vector<asio::any_io_executor> workers) {
  McpServerState state(std::move(app), allow_collect);
  state.request_timeout_secs = request_timeout_secs;
  state.loopback_listener = addr.ip.is_loopback();
  http::Service router = build_router(std::move(state));

  const std::string addr_text = addr.to_string();
  log::info(kMcpTarget, "Starting MCP server", {{"addr", addr_text}});

  auto bound = http::bind_listener(executor, asio::ip::tcp::endpoint(addr.ip, addr.port));
  if (!bound) {
    return platform::Failure{fmt::format("Failed to bind MCP server to {}: {}", addr_text, bound.error())};
  }

  http::ServerOptions options;
  options.log_target = std::string(kMcpTarget);
  options.head_timeout = http::head_timeout_from_secs(request_timeout_secs);
  options.workers = std::move(workers);
  auto server = http::Server::create(std::move(*bound.value()), std::move(router), options);
  // The lambda copies the shared pointer, keeping the server alive for as long as run() is
  // suspended, whether or not the handle still exists.
  asio::co_spawn(
      executor, [server]() -> asio::awaitable<void> { co_await server->run(); },
      [](std::exception_ptr failure) {
        if (failure) log::error(kMcpTarget, "MCP server error", {{"error", exception_text(failure)}});
      });
  return McpServerHandle(std::move(server));
}

}  // namespace kestrum::mcp_server
