#include "startup.hpp"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "auth/auth_config.hpp"
#include "auth/auth_layer.hpp"
#include "cli/config.hpp"
#include "handlers/main_router.hpp"
#include "handlers/routes.hpp"
#include "log_target.hpp"
#include "mcp_server/server.hpp"
#include "platform/http/server.hpp"
#include "platform/log/log.hpp"
#include "shutdown_signal.hpp"
#include "storage/dispatcher.hpp"

namespace kestrum {

namespace asio = boost::asio;

namespace {

// Writes `message` and a newline to standard error and ends the process at once with status 1:
// no shutdown sequence runs, and an MCP listener already started ends with the process.
[[noreturn]] void fail_now(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

storage::DispatcherConfig client_store_config(const cli::RuntimeConfig& c) {
  return {c.client_count, c.client_buffer_length, c.client_idle_timeout, c.handler_channel_size,
          c.actor_channel_size};
}

storage::DispatcherConfig server_store_config(const cli::RuntimeConfig& c) {
  return {c.server_count, c.server_buffer_length, c.server_idle_timeout, c.handler_channel_size,
          c.actor_channel_size};
}

void log_store_settings(const cli::RuntimeConfig& c) {
  log::info(kTarget, "Storage configuration loaded",
            {{"client_count", c.client_count},
             {"server_count", c.server_count},
             {"client_buffer_length", c.client_buffer_length},
             {"server_buffer_length", c.server_buffer_length},
             {"client_idle_timeout", c.client_idle_timeout},
             {"server_idle_timeout", c.server_idle_timeout}});
  log::info(kTarget, "Backpressure configuration loaded",
            {{"handler_channel_size", c.handler_channel_size},
             {"actor_channel_size", c.actor_channel_size},
             {"retry_after_secs", c.retry_after_secs}});
}

void log_auth_mode(const auth::AuthConfig& a) {
  if (!a.sondrel_secret && !a.quarrow_secret) {
    log::debug(kTarget, "Auth: permit-all mode (no secrets configured)");
  } else {
    log::info(
        kTarget, "Auth configuration loaded",
        {{"sondrel_auth", a.sondrel_secret.has_value()}, {"quarrow_auth", a.quarrow_secret.has_value()}});
  }
}

// Starts the MCP listener when enabled. Absent when disabled or when its address cannot be bound.
std::optional<mcp_server::McpServerHandle> start_mcp(asio::any_io_executor ex,
                                                     const std::vector<asio::any_io_executor>& workers,
                                                     const cli::RuntimeConfig& c, const AppStateHandle& app) {
  if (!c.mcp_enabled || !c.mcp_addr) {
    log::debug(kTarget, "MCP server disabled (set mcp.enabled=true in config to enable)");
    return std::nullopt;
  }
  const std::string addr = c.mcp_addr->to_string();
  const std::string debug_addr = fmt::format("Some({})", addr);
  log::info(kTarget, "MCP server configuration loaded", {{"mcp_addr", log::DebugText{debug_addr}}});
  auto started =
      mcp_server::spawn_server(ex, *c.mcp_addr, app, c.allow_collect, c.request_timeout_secs, workers);
  if (!started) {
    log::warn(kTarget, "Failed to start MCP server — continuing without MCP", {{"error", started.error()}});
    return std::nullopt;
  }
  log::info(kTarget, "MCP SSE server started successfully", {{"mcp_addr", addr}});
  return std::move(started).value();
}

// Serves until the shutdown signal, then drains: the listening socket closes at once, in-flight
// responses finish, idle connections close. Completes when the last connection has closed.
asio::awaitable<void> serve(asio::any_io_executor ex, std::shared_ptr<http::Server> server,
                            asio::signal_set& listeners) {
  std::weak_ptr<http::Server> weak = server;
  asio::co_spawn(
      ex,
      [&listeners, weak]() -> asio::awaitable<void> {
        co_await shutdown_signal(listeners);
        if (auto s = weak.lock()) s->shutdown();
      },
      asio::detached);
  co_await server->run();
}

asio::awaitable<int> startup_task(Runtime& runtime, cli::RuntimeConfig config, http::RequestIdCounter counter,
                                  asio::signal_set& listeners) {
  const asio::any_io_executor ex = runtime.main().get_executor();
  const std::vector<asio::any_io_executor> workers = runtime.worker_executors();

  // Authentication settings: plain copies, so a present but empty secret stays present. The MCP
  // secret goes to the MCP listener, through the app state.
  auth::AuthConfig auth_config{config.sondrel_secret, config.quarrow_secret};

  // Stores, client first; their task handles stay here for the wait at shutdown.
  const storage::StoreExecutors stores{runtime.store_executor(),
                                       storage::FoldThreads{runtime.fold_executor()}};
  auto client = storage::ClientDispatcher::spawn(stores, client_store_config(config));
  auto server = storage::ServerDispatcher::spawn(stores, server_store_config(config));
  std::optional<platform::JoinHandle> client_task = client.take_handle();
  std::optional<platform::JoinHandle> server_task = server.take_handle();

  log_store_settings(config);
  log_auth_mode(auth_config);

  AppStateHandle app = std::make_shared<const AppState>(AppState{
      .series_budgets =
          SeriesBudgets(config.series_max_cells, config.mcp_series_max_cells, config.series_max_calls),
      .mcp_secret = config.mcp_secret,
      .server_dispatcher = std::move(server),
      .client_dispatcher = std::move(client),
      .retry_after_secs = config.retry_after_secs,
      .max_query_limit = config.max_query_limit,
      .series_max_points = config.series_max_points,
      .series_max_tags = config.series_max_tags,
      .series_inflight = config.series_inflight,
      .dump = config.dump,
      .folds = stores.folds,
  });

  std::optional<mcp_server::McpServerHandle> mcp = start_mcp(ex, workers, config, app);

  handlers::MainRouterSettings settings{config.dump, config.series_max_tags, config.request_timeout_secs};
  http::Service router =
      handlers::assemble_main_router(settings, handlers::rest_routes(app),
                                     auth::AuthLayer(std::move(auth_config)).layer(), std::move(counter));

  const std::string http_addr = config.http_addr.to_string();
  log::info(kTarget, fmt::format("Starting server on {}", http_addr));
  auto bound = http::bind_listener(ex, asio::ip::tcp::endpoint(config.http_addr.ip, config.http_addr.port));
  if (!bound) fail_now(fmt::format("Failed to bind to {}: {}", http_addr, bound.error()));

  {
    http::ServerOptions options;
    options.head_timeout = http::head_timeout_from_secs(config.request_timeout_secs);
    options.workers = workers;
    auto main_server = http::Server::create(std::move(*bound.value()), std::move(router), options);
    bound.value().reset();
    try {
      co_await serve(ex, main_server, listeners);
    } catch (const std::exception& e) {
      fail_now(fmt::format("Server error: {}", e.what()));
    }
    // Leaving this scope releases the serving operation with the router and the listener.
  }

  if (mcp) {
    mcp->abort();
    log::info(kTarget, "MCP server aborted");
    mcp.reset();
  }
  log::info(kTarget, "HTTP server drained, shutting down dispatchers...");
  // Releasing the last reference drops both dispatcher handles, which closes the stores' queues.
  app.reset();

  log::info(kTarget, "Waiting for client dispatcher to exit...");
  if (client_task) co_await client_task->wait();
  log::info(kTarget, "Waiting for server dispatcher to exit...");
  if (server_task) co_await server_task->wait();
  log::info(kTarget, "Shutdown complete");
  co_return 0;
}

}  // namespace

int run_server(Runtime& runtime, cli::RuntimeConfig config, http::RequestIdCounter counter) {
  try {
    runtime.start();
  } catch (const std::exception& e) {
    fail_now(fmt::format("Failed building the Runtime: {}", e.what()));
  }

  int status = 0;
  {
    // Owned here so the signal listeners stay installed until the runtime stops.
    asio::signal_set listeners(runtime.main());
    std::promise<int> done;
    auto finished = done.get_future();
    asio::co_spawn(runtime.main(), startup_task(runtime, std::move(config), std::move(counter), listeners),
                   [&done](std::exception_ptr failure, int result) {
                     if (failure) {
                       done.set_exception(failure);
                     } else {
                       done.set_value(result);
                     }
                   });
    try {
      status = finished.get();
    } catch (const std::exception& e) {
      fail_now(fmt::format("Server error: {}", e.what()));
    }

    // Stop the runtime; tasks still present (a connection still closing, the stopped MCP task)
    // are dropped when the caller destroys it.
    runtime.stop();
  }
  // Removing the listeners restored the default actions; a late signal must not kill a process
  // that has already shut down cleanly.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  return status;
}

}  // namespace kestrum
