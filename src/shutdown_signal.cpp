#include "shutdown_signal.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <csignal>

#include "log_target.hpp"
#include "platform/log/log.hpp"

namespace kestrum {

boost::asio::awaitable<void> shutdown_signal(boost::asio::signal_set& listeners) {
  boost::system::error_code ec;
  listeners.add(SIGINT, ec);
  if (ec) {
    log::warn(kTarget, "Failed to install Ctrl+C handler — graceful shutdown via SIGTERM only",
              {{"error", ec.message()}});
  }
  ec.clear();
  listeners.add(SIGTERM, ec);
  if (ec) {
    log::warn(kTarget, "Failed to install SIGTERM handler — graceful shutdown via Ctrl+C only",
              {{"error", ec.message()}});
  }
  // With neither source installed the set is empty and this wait never ends.
  ec.clear();
  co_await listeners.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ec) co_return;  // the set was cancelled or destroyed: the process is ending anyway
  log::info(kTarget, "Received shutdown signal, shutting down gracefully...");
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace kestrum
