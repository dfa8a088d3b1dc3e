#pragma once
// An HTTP/1.1 server over one service (usually a built Router with its layers): keep-alive,
// streamed responses, capped request heads, and a registry of open connections for a graceful
// drain. Thread-safe: shutdown() may be called from any thread while run() is in progress.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/expected.hpp"
#include "platform/http/http.hpp"

namespace kestrum::http {

struct ServerOptions {
  // Largest request line plus header block; a larger head is answered 431 and the connection
  // closed.
  std::uint32_t header_limit = 32 * 1024;
  // A response write that makes no progress for this long ends its connection.
  std::chrono::seconds write_stall_timeout{30};
  // Target of the accept loop's log events.
  std::string log_target = "kestrum";
};

// Binds a listening socket. On failure returns the operating system's error text.
using BindResult = platform::Expected<std::shared_ptr<boost::asio::ip::tcp::acceptor>>;
BindResult bind_listener(boost::asio::any_io_executor ex, const boost::asio::ip::tcp::endpoint& addr);

class Server : public std::enable_shared_from_this<Server> {
 public:
  // The acceptor must be open and listening. Connections run on strands of the acceptor's
  // executor.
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
