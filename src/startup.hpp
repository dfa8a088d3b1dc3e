#pragma once
// The running half of the process: from the validated configuration to serving, and the ordered
// shutdown after the first SIGINT or SIGTERM. Called once, from the main thread, after the
// command line, logging and the configuration have been handled.
#include "cli/runtime_config.hpp"
#include "platform/http/request_id.hpp"
#include "runtime.hpp"

namespace kestrum {

// Starts the runtime's threads, starts both stores (client first), builds
// the application state, starts the MCP listener when enabled, assembles the main router, binds
// the main listener and serves until a shutdown signal; then drains, stops the MCP listener,
// releases the state, waits for both stores to end and logs "Shutdown complete".
// Returns 0 after a graceful shutdown, with the runtime stopped; the caller then destroys it,
// dropping whatever tasks remain. A main listener that cannot be bound or fails while serving
// ends the process at once with status 1, after writing the reason to standard error. The
// caller has already set SIGPIPE to be ignored (main does it first thing).
int run_server(Runtime& runtime, cli::RuntimeConfig config, http::RequestIdCounter counter);

}  // namespace kestrum
