#pragma once
// The shutdown trigger: the first SIGINT or SIGTERM after serving begins. The caller owns the
// signal set, so the listeners stay installed (and later signals are absorbed) for as long as
// it keeps the set. Await one shutdown_signal() per set, from one task.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>

namespace kestrum {

// Adds SIGINT and SIGTERM to `listeners` when first run (a WARN for each that cannot be added;
// that source then never fires), completes on the first delivery and logs INFO "Received
// shutdown signal, shutting down gracefully...". Nothing is installed before it first runs.
boost::asio::awaitable<void> shutdown_signal(boost::asio::signal_set& listeners);

// Makes writes to a closed socket or pipe (a client gone, stdout closed) fail with EPIPE
// instead of killing the process. Process-wide; call before any thread starts.
void ignore_sigpipe();

}  // namespace kestrum
