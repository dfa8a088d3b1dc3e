#pragma once
// One accepted HTTP/1.1 connection: reads request heads under the idle and head time-outs, refuses framing it
// cannot trust, hands heads to the service, reads a body only when asked, writes complete or streamed
// responses, and closes on request of the server's drain. Internal to the server. Every member runs on the
// connection's executor (a worker's single thread, or a strand).
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/http/http.hpp"
#include "platform/http/server.hpp"

namespace kestrum::http::detail {

class Connection : public std::enable_shared_from_this<Connection>,
                   private BodySource,
                   private RequestDeadline {
 public:
  using OnClosed = std::function<void()>;

  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
             const ServerOptions& options);

  // Serves requests on the connection's executor until the peer leaves, an error occurs or a
  // drain ends it. Calls `on_closed` once the socket is closed.
  static void launch(std::shared_ptr<Connection> conn, OnClosed on_closed);

  // Asks the connection to finish: an idle connection closes at once, a busy one after its
  // current response, an open stream ends. Must be called on the connection's executor.
  void begin_drain();

  boost::asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  enum class State { Idle, Busy, Streaming };
  // What the deadline timer bounds at the moment.
  enum class Limit { None, Idle, Head, Request };
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  using Clock = std::chrono::steady_clock;

  Task<platform::Expected<std::string, Response>> read(std::uint64_t limit) override;
  void start(Clock::duration timeout) override;
  bool stop() override;

  Task<void> serve(OnClosed on_closed);
  // One timer serves every limit. It is re-armed only when a limit would end before it fires, so
  // a limit that moves later (the next request's) costs no timer operation; when it fires early
  // it sleeps on until the current limit's end.
  void set_limit(Limit limit, Clock::duration d);
  void arm_timer(Clock::time_point at);
  void on_timer(std::uint64_t generation);

  Task<void> serve_requests();
  // Waits for the next request's first byte under the idle time-out, then for the whole head under the head
  // time-out. Returns the read's error; when a time-out runs out the socket is closed and the read
  // fails as a disconnect.
  Task<boost::system::error_code> read_head();
  // Whether the client has sent bytes that no request has taken yet.
  bool unread_input();
  Task<Response> call_service(Request& req);
  Task<bool> write_response(Response& res, bool head_only, bool keep_alive, unsigned version);
  Task<bool> write_stream(Response& res, unsigned version, bool keep_alive);
  Task<void> run_producer(StreamBody body, StreamWriter& writer);
  Task<bool> write_raw(std::string_view data);
  // Writes `first` then `second`, recording progress for the write-stall check; a failed write
  // marks the connection broken.
  Task<bool> write_all(std::string_view first, std::string_view second);
  // Completes when the client has gone while a stream is written: at a reset or socket error,
  // and with `end_at_eof` also at its end-of-file.
  Task<void> watch_peer(bool end_at_eof);
  Task<void> wait_drain();
  Task<void> watchdog();
  Task<void> linger_close();
  Task<void> reject_head(unsigned status);

  boost::asio::ip::tcp::socket socket_;
  std::shared_ptr<const Service> service_;
  const ServerOptions options_;
  boost::beast::flat_buffer buffer_;
  std::string head_;  // the response head being written, its capacity kept between requests
  std::optional<Parser> parser_;
  bool continue_sent_ = false;
  State state_ = State::Idle;
  bool draining_ = false;
  bool broken_ = false;  // a write failed or was cut off: the socket is unusable
  bool closed_ = false;
  // Write-stall detection: the watchdog closes the socket when a write is pending and has made
  // no progress for options_.write_stall_timeout.
  bool writing_ = false;
  Clock::time_point last_progress_{};
  boost::asio::steady_timer watchdog_timer_;
  boost::asio::steady_timer drain_signal_;  // cancelled when a drain begins
  // The idle, head and request limits.
  Limit limit_ = Limit::None;
  Clock::time_point due_{};
  boost::asio::steady_timer deadline_timer_;
  bool timer_armed_ = false;
  Clock::time_point timer_at_{};
  std::uint64_t timer_generation_ = 0;
  bool request_expired_ = false;
  // Bound to the serving coroutine: emitted when the request limit runs out.
  boost::asio::cancellation_signal cancel_request_;
};

}  // namespace kestrum::http::detail
