#include "platform/http/connection.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <iterator>

#include "platform/http/framing.hpp"
#include "platform/http/middleware.hpp"
#include "platform/http/response_head.hpp"

namespace kestrum::http::detail {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bytes of an unread request body that are drained (and dropped) before a refused request's
// connection is closed, so that the peer sees the answer rather than a reset.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr auto kLingerTime = std::chrono::seconds(1);
// Streamed chunks are written in pieces so that the stall watchdog sees steady progress.
constexpr std::size_t kChunkPiece = 16 * 1024;

bool is_http_error(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category();
}

// The peer went away between or inside requests, as opposed to sending something malformed.
bool is_disconnect(const error_code& ec) {
  return !is_http_error(ec) || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message;
}

// How long a stream's watch on the client pauses after urgent data woke it.
constexpr auto kUrgentRecheck = std::chrono::milliseconds(100);

// Whether the socket has an error pending or is shut both ways (a reset does both). A peer that
// has only finished sending sets neither.
bool has_failed(asio::ip::tcp::socket& s) {
  pollfd p{s.native_handle(), 0, 0};
  return ::poll(&p, 1, 0) > 0;
}

Task<void> sleep_for(Clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Writes stream chunks for a producer; framing depends on the protocol version.
class ChunkWriter final : public StreamWriter {
 public:
  ChunkWriter(std::function<Task<bool>(std::string_view)> raw, bool chunked)
      : raw_(std::move(raw)), chunked_(chunked) {}

  Task<bool> write(std::string_view chunk) override {
    while (!chunk.empty()) {
      auto piece = chunk.substr(0, kChunkPiece);
      chunk.remove_prefix(piece.size());
      bool ok;
      if (chunked_) {
        std::string framed = fmt::format("{:x}\r\n", piece.size());
        framed.append(piece);
        framed.append("\r\n");
        ok = co_await raw_(framed);
      } else {
        ok = co_await raw_(piece);
      }
      if (!ok) co_return false;
    }
    co_return true;
  }

 private:
  std::function<Task<bool>(std::string_view)> raw_;
  bool chunked_;
};

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, std::shared_ptr<const Service> service,
                       const ServerOptions& options)
    : socket_(std::move(socket)),
      service_(std::move(service)),
      options_(options),
      watchdog_timer_(socket_.get_executor()),
      drain_signal_(socket_.get_executor()),
      deadline_timer_(socket_.get_executor()) {}

void Connection::launch(std::shared_ptr<Connection> conn, OnClosed on_closed) {
  const auto ex = conn->executor();
  // The request time-out cancels through this slot whatever the serving coroutine waits for.
  auto slot = conn->cancel_request_.slot();
  asio::co_spawn(
      ex,
      [conn = std::move(conn), on_closed = std::move(on_closed)]() mutable {
        return conn->serve(std::move(on_closed));
      },
      asio::bind_cancellation_slot(slot, asio::detached));
}

void Connection::set_limit(Limit limit, Clock::duration d) {
  limit_ = limit;
  if (limit == Limit::None) return;
  const auto now = Clock::now();
  due_ = d >= Clock::time_point::max() - now ? Clock::time_point::max() : now + d;
  if (!timer_armed_ || due_ < timer_at_) arm_timer(due_);
}

void Connection::arm_timer(Clock::time_point at) {
  timer_armed_ = true;
  timer_at_ = at;
  const std::uint64_t generation = ++timer_generation_;
  // A wait still pending completes as superseded and does nothing.
  deadline_timer_.expires_at(at);
  deadline_timer_.async_wait(
      [self = shared_from_this(), generation](const error_code&) { self->on_timer(generation); });
}

void Connection::on_timer(std::uint64_t generation) {
  if (generation != timer_generation_) return;
  timer_armed_ = false;
  if (closed_ || limit_ == Limit::None) return;
  if (Clock::now() < due_) {
    arm_timer(due_);
    return;
  }
  const Limit ran_out = std::exchange(limit_, Limit::None);
  if (ran_out == Limit::Request) {
    request_expired_ = true;
    cancel_request_.emit(asio::cancellation_type::terminal);
  } else {
    // The read waiting for the next request or the rest of a head ends as a disconnect. Closed,
    // not just cancelled: a read started a moment later (a head arrives in pieces) fails too.
    error_code ignored;
    socket_.close(ignored);
  }
}

void Connection::start(Clock::duration timeout) {
  request_expired_ = false;
  set_limit(Limit::Request, timeout);
}

bool Connection::stop() {
  limit_ = Limit::None;
  return std::exchange(request_expired_, false);
}

void Connection::begin_drain() {
  draining_ = true;
  if (state_ == State::Idle) {
    error_code ec;
    socket_.close(ec);
  } else if (state_ == State::Streaming) {
    drain_signal_.cancel();
  }
}

Task<void> Connection::serve(OnClosed on_closed) {
  auto self = shared_from_this();
  asio::co_spawn(
      executor(), [self]() { return self->watchdog(); }, asio::detached);
  try {
    co_await serve_requests();
  } catch (const std::exception& e) {
    // Whatever went wrong ends this connection only; the drain must still learn it closed.
    log::error(options_.log_target, "connection failed", {{"error", std::string_view(e.what())}});
  }
  error_code ignored;
  socket_.close(ignored);
  closed_ = true;
  watchdog_timer_.cancel();
  deadline_timer_.cancel();
  on_closed();
}

Task<void> Connection::serve_requests() {
  bool linger = false;
  while (!draining_ && !broken_) {
    state_ = State::Idle;
    parser_.emplace();
    parser_->header_limit(options_.header_limit);
    parser_->body_limit(boost::none);  // checked against each route's limit when the body is read
    continue_sent_ = false;
    const error_code ec = co_await read_head();
    state_ = State::Busy;
    if (ec) {
      if (ec == bhttp::error::header_limit) {
        co_await reject_head(431);
        linger = true;
      } else if (!is_disconnect(ec)) {
        co_await reject_head(400);
        linger = true;
      }
      break;
    }

    auto& msg = parser_->get();
    if (const unsigned refusal = framing_refusal(msg.version(), msg)) {
      // Answered before routing; the body, whatever its framing, is never read as a request.
      co_await reject_head(refusal);
      linger = true;
      break;
    }
    HeaderList headers;
    headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg) headers.add(f.name_string(), f.value());
    const unsigned version = msg.version();
    const bool head = msg.method() == bhttp::verb::head;
    Request req(std::string(msg.method_string()), std::string(msg.target()), version, std::move(headers),
                this);
    req.deadline = this;

    Response res = co_await call_service(req);
    if (res.status == 0 || broken_) break;
    const bool body_done = parser_->is_done();
    // A streamed body without chunks ends with the connection.
    const bool framed = !res.stream || head || version >= 11;
    const bool keep = parser_->get().keep_alive() && body_done && framed && !draining_;
    if (!co_await write_response(res, head, keep, version)) break;
    if (!keep) {
      // Closing on bytes not yet read makes the kernel reset the connection, which can cut the
      // answer short of the client: an unread body, or requests sent after a closing one.
      linger = !body_done || unread_input();
      break;
    }
  }

  if (linger && !broken_) co_await linger_close();
}

bool Connection::unread_input() {
  error_code ec;
  return buffer_.size() > 0 || socket_.available(ec) > 0;
}

Task<error_code> Connection::read_head() {
  if (buffer_.size() == 0) {
    // Nothing of the next request yet: the connection is idle.
    set_limit(Limit::Idle, options_.idle_timeout);
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), kTuple);
    if (ec) {
      set_limit(Limit::None, {});
      co_return ec;
    }
    buffer_.commit(n);
  }
  const auto head = options_.head_timeout.count() > 0 ? options_.head_timeout : options_.idle_timeout;
  set_limit(Limit::Head, head);
  auto [ec, n] = co_await bhttp::async_read_header(socket_, buffer_, *parser_, kTuple);
  // The request itself is bounded by the request time-out layer, its response by the watchdog.
  set_limit(Limit::None, {});
  co_return ec;
}

Task<Response> Connection::call_service(Request& req) {
  try {
    co_return co_await (*service_)(req);
  } catch (const std::exception& e) {
    log::error(options_.log_target, "request handler failed", {{"error", std::string_view(e.what())}});
  }
  co_return make_response(500);
}

Task<platform::Expected<std::string, Response>> Connection::read(std::uint64_t limit) {
  if (parser_->is_done())
    co_return platform::Expected<std::string, Response>{std::move(parser_->get().body())};
  if (auto cl = parser_->content_length(); cl && *cl > limit) co_return body_too_large_response();

  auto expect = parser_->get()[bhttp::field::expect];
  if (!continue_sent_ && header_name_equal(expect, "100-continue")) {
    continue_sent_ = true;
    if (!co_await write_raw("HTTP/1.1 100 Continue\r\n\r\n")) co_return Response{0, {}, {}, {}};
  }
  if (limit == kNoBodyLimit) {
    parser_->body_limit(boost::none);
  } else {
    parser_->body_limit(limit);
  }
  auto [ec, n] = co_await bhttp::async_read(socket_, buffer_, *parser_, kTuple);
  if (ec == bhttp::error::body_limit) co_return body_too_large_response();
  if (ec && !is_disconnect(ec))
    co_return text_response(400, "Failed to buffer the request body: " + ec.message());
  if (ec) {
    // Cut off by the request time-out: fail as any wait the time-out cancels does, so no layer
    // between here and the time-out takes the request for answered and logs it as finished.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    // The client has gone: there is nobody to answer.
    co_return Response{0, {}, {}, {}};
  }
  co_return platform::Expected<std::string, Response>{std::move(parser_->get().body())};
}

Task<bool> Connection::write_raw(std::string_view data) {
  co_return co_await write_all(data, {});
}

Task<bool> Connection::write_all(std::string_view first, std::string_view second) {
  if (broken_) co_return false;
  writing_ = true;
  last_progress_ = Clock::now();
  std::array<asio::const_buffer, 2> pieces{asio::buffer(first), asio::buffer(second)};
  std::size_t left = first.size() + second.size();
  while (left > 0) {
    auto [ec, n] = co_await socket_.async_write_some(pieces, kTuple);
    if (ec) {
      broken_ = true;
      writing_ = false;
      co_return false;
    }
    left -= n;
    for (auto& piece : pieces) {
      const std::size_t taken = std::min(n, piece.size());
      piece += taken;
      n -= taken;
    }
    last_progress_ = Clock::now();
  }
  writing_ = false;
  co_return true;
}

Task<bool> Connection::write_response(Response& res, bool head_only, bool keep_alive, unsigned version) {
  if (res.stream && !head_only) co_return co_await write_stream(res, version, keep_alive);

  Framing framing;
  if (res.stream) {
    if (version >= 11) framing.kind = Framing::Kind::Chunked;
  } else {
    const bool no_length = res.status < 200 || res.status == 204 || res.status == 304;
    if (!no_length) framing = {Framing::Kind::Length, res.body.size()};
  }
  head_.clear();
  append_response_head(head_, version, res.status, res.headers, framing, keep_alive);
  const bool with_body = !head_only && !res.stream;
  co_return co_await write_all(head_, with_body ? std::string_view(res.body) : std::string_view());
}

Task<bool> Connection::write_stream(Response& res, unsigned version, bool keep_alive) {
  using namespace asio::experimental::awaitable_operators;
  const bool chunked = version >= 11;
  StreamBody body = std::move(res.stream);

  head_.clear();
  append_response_head(head_, version, res.status, res.headers,
                       chunked ? Framing{Framing::Kind::Chunked, 0} : Framing{}, keep_alive);
  if (!co_await write_all(head_, {})) co_return false;

  state_ = State::Streaming;
  ChunkWriter writer([this](std::string_view d) { return write_raw(d); }, chunked);
  bool peer_left = false;
  if (res.stream_ends_by_itself) {
    // Finished like any response, also during a drain and after the client has finished
    // sending; the write-stall watchdog bounds it.
    auto outcome = co_await (run_producer(body, writer) || watch_peer(false));
    peer_left = outcome.index() == 1;
  } else {
    auto outcome = co_await (run_producer(body, writer) || watch_peer(true) || wait_drain());
    peer_left = outcome.index() == 1;
  }
  body.reset();
  state_ = State::Busy;
  if (peer_left) broken_ = true;  // nothing more can be written
  if (broken_) co_return false;
  if (chunked && !co_await write_raw("0\r\n\r\n")) co_return false;
  co_return true;
}

Task<void> Connection::run_producer(StreamBody body, StreamWriter& writer) {
  try {
    co_await body->run(writer);
  } catch (const std::exception&) {
    // Cancellation or a failing producer: the stream simply ends.
  }
}

Task<void> Connection::watch_peer(bool end_at_eof) {
  if (end_at_eof) {
    // A stream that never ends by itself has nothing more for a client that stopped sending: its
    // end-of-file counts as leaving. What it sends before is kept for the next request, up to one
    // head's worth.
    while (buffer_.size() < options_.header_limit) {
      const std::size_t room = std::min<std::size_t>(4096, options_.header_limit - buffer_.size());
      auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), kTuple);
      if (ec) co_return;
      buffer_.commit(n);
    }
  }
  // Nothing is read from here on: further requests, a body left unread and the client's
  // end-of-file wait in the socket, as they do while a whole answer is written, and are read
  // after the answer. Only a reset or a socket error says the client has gone (as does a failed
  // write); the wait completes on nothing else but urgent data, which is not ours to read.
  while (true) {
    auto [ec] = co_await socket_.async_wait(asio::socket_base::wait_error, kTuple);
    if (ec || has_failed(socket_)) co_return;
    // Urgent data stays pending until read, so the next wait would end at once: look again a
    // while later rather than spin for the rest of the answer.
    co_await sleep_for(kUrgentRecheck);
  }
}

Task<void> Connection::wait_drain() {
  if (draining_) co_return;
  drain_signal_.expires_at(asio::steady_timer::time_point::max());
  error_code ec;
  co_await drain_signal_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<void> Connection::watchdog() {
  const auto stall = options_.write_stall_timeout;
  const auto period = std::max<Clock::duration>(stall / 3, std::chrono::milliseconds(10));
  while (!closed_) {
    watchdog_timer_.expires_after(period);
    error_code ec;
    co_await watchdog_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (closed_) break;
    if (writing_ && Clock::now() - last_progress_ >= stall) {
      broken_ = true;
      socket_.close(ec);
      break;
    }
  }
}

Task<void> Connection::linger_close() {
  using namespace asio::experimental::awaitable_operators;
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  auto discard = [](asio::ip::tcp::socket& s) -> Task<void> {
    std::array<char, 16 * 1024> scratch;
    std::size_t total = 0;
    while (total < kLingerBytes) {
      auto [rec, n] = co_await s.async_read_some(asio::buffer(scratch), kTuple);
      if (rec) co_return;
      total += n;
    }
  };
  co_await (discard(socket_) || sleep_for(kLingerTime));
}

Task<void> Connection::reject_head(unsigned status) {
  Response res = make_response(status);
  co_await write_response(res, false, false, 11);
}

}  // namespace kestrum::http::detail
