#pragma once
// An HTTP/1.1 server over one service (usually a built Router with its layers): keep-alive, streamed
// responses, capped and time-limited request heads, idle time-outs, and a registry of open connections for a
// graceful drain. Thread-safe: shutdown() may be called from any thread while run() is in progress.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/http/http.hpp"

namespace kestrum::http {

struct ServerOptions {
  // Largest request line plus header block; a larger head is answered 431 and the connection
  // closed.
  std::uint32_t header_limit = 32 * 1024;
  // A response write that makes no progress for this long ends its connection.
  std::chrono::seconds write_stall_timeout{30};
  // A connection waiting for its first or next request is closed, without an answer, after this long. Well
  // above any client's reuse interval, so a keep-alive client never races the close.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
  // A request head must be complete this long after its first byte came, or the connection is closed without
  // an answer. Zero: the idle time-out serves.
  std::chrono::milliseconds head_timeout{0};
  // Target of the accept loop's log events.
  std::string log_target = "kestrum";
  // Executors of contexts that one thread each runs: accepted connections are handed to them in
  // turn and served there without a strand. Empty: each connection runs on a strand of the
  // acceptor's executor.
  std::vector<boost::asio::any_io_executor> workers;
};

// A number of seconds from the configuration as a head_timeout, saturated so that it cannot overflow the
// clock (0 stays 0).
std::chrono::milliseconds head_timeout_from_secs(std::uint64_t secs);

// Binds a listening socket. On failure returns the operating system's error text.
platform::Expected<std::shared_ptr<boost::asio::ip::tcp::acceptor>> bind_listener(
    boost::asio::any_io_executor ex, const boost::asio::ip::tcp::endpoint& addr);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // The acceptor must be open and listening. Connections run where `options.workers` says.
  static std::shared_ptr<Server> create(boost::asio::ip::tcp::acceptor acceptor, Service service,
                                        ServerOptions options = {});
  ~Server();

  boost::asio::ip::tcp::endpoint local_endpoint() const;

  // Accepts and serves until shutdown(); then completes once every connection has closed.
  // Accept failures never end it: refused, reset and aborted connections are skipped, any
  // other failure is logged at ERROR ("accept error: {}") and accepting pauses for 1 second.
  boost::asio::awaitable<void> run();

  // Begins the drain: stops accepting and closes the listening socket at once, lets in-flight
  // responses finish (then closes their connections), closes idle keep-alive connections and
  // ends open streamed responses. Idempotent.
  void shutdown();

  // Number of connections currently open (for tests and diagnostics).
  std::size_t connection_count() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrum::http
