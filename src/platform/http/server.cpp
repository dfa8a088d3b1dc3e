/*
 * Runs an accept loop as a coroutine on one strand, which also owns the connection registry, the
 * stopping flag and both timers. Each accepted socket goes to the next worker in turn, or to a
 * fresh strand, and is registered under a sequential id; its close callback posts back to the
 * strand to unregister it and wake the drain. shutdown() posts to the same strand to close the
 * acceptor and ask live connections to drain, after which the loop waits for an empty registry and
 * releases the service.
 */
#include "platform/http/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <unordered_map>

#include "platform/http/connection.hpp"

namespace kestrum::http {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The accept loop and the connection registry; every member but `count` lives on `strand`.
struct Server::Impl {
  Impl(tcp::acceptor a, Service svc, ServerOptions opts)
      : strand(asio::make_strand(a.get_executor())),
        acceptor(std::move(a)),
        service(std::make_shared<const Service>(std::move(svc))),
        options(std::move(opts)),
        changed(strand),
        pause(strand) {}

  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::shared_ptr<const Service> service;
  ServerOptions options;
  bool stopping = false;
  std::uint64_t next_id = 0;
  std::size_t next_worker = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<detail::Connection>> connections;
  asio::steady_timer changed;  // cancelled when a connection closes during the drain
  asio::steady_timer pause;    // the back-off after an accept error
  // Changed only on the strand, but atomic so connection_count() may read it from any thread.
  std::atomic<std::size_t> count{0};
  tcp::endpoint local;
};

namespace {

bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

}  // namespace

std::chrono::milliseconds head_timeout_from_secs(std::uint64_t secs) {
  // Far beyond any useful deadline, far below the clock's range.
  constexpr std::uint64_t kMaxSecs = 1'000'000'000;
  // Clamped before the cast so the int64 conversion and the seconds-to-milliseconds scaling stay
  // in range.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(secs, kMaxSecs)));
}

platform::Expected<std::shared_ptr<boost::asio::ip::tcp::acceptor>> bind_listener(asio::any_io_executor ex,
                                                                                  const tcp::endpoint& addr) {
  auto acceptor = std::make_shared<tcp::acceptor>(ex);
  error_code ec;
  acceptor->open(addr.protocol(), ec);
  // Each step runs only if the previous succeeded, so ec holds the first failure.
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(addr, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return platform::Failure{ec.message()};
  return acceptor;
}

std::shared_ptr<Server> Server::create(tcp::acceptor acceptor, Service service, ServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(acceptor), std::move(service), std::move(options));
  error_code ec;
  // An error here is ignored and leaves local as a default endpoint.
  impl->local = impl->acceptor.local_endpoint(ec);
  return std::shared_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

tcp::endpoint Server::local_endpoint() const {
  return impl_->local;
}

std::size_t Server::connection_count() const {
  return impl_->count.load();
}

namespace {

// keep holds the server alive for the whole loop, drain wait included.
Task<void> accept_loop(std::shared_ptr<Server> keep, Server::Impl& s) {
  while (!s.stopping) {
    asio::any_io_executor home;
    if (s.options.workers.empty()) {
      home = asio::make_strand(s.acceptor.get_executor());
    } else {
      home = s.options.workers[s.next_worker];
      // Round robin: with three workers successive accepts go to 0, 1, 2, 0, ...
      s.next_worker = (s.next_worker + 1) % s.options.workers.size();
    }
    auto [ec, socket] = co_await s.acceptor.async_accept(home, asio::as_tuple(asio::use_awaitable));
    // Checked after the await because closing the acceptor completes the pending accept with an
    // error, which must end the loop rather than be logged or paused on.
    if (s.stopping) break;
    if (ec) {
      if (is_transient_accept_error(ec)) continue;
      log::error(s.options.log_target, fmt::format("accept error: {}", ec.message()));
      // Pausing keeps a persistent error from spinning the loop; shutdown cancels this wait.
      s.pause.expires_after(std::chrono::seconds(1));
      error_code ignored;
      co_await s.pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    const auto id = s.next_id++;
    auto conn = std::make_shared<detail::Connection>(std::move(socket), s.service, s.options);
    s.connections.emplace(id, conn);
    s.count.fetch_add(1);
    // The callback may run off the strand, so it posts there before touching the registry; keep
    // prevents the server from being destroyed before that post runs.
    auto on_closed = [keep, &s, id]() {
      asio::post(s.strand, [keep, &s, id]() {
        s.connections.erase(id);
        s.count.fetch_sub(1);
        // Wakes the drain wait to recheck the registry; with no wait pending the cancel does
        // nothing.
        s.changed.cancel();
      });
    };
    detail::Connection::launch(std::move(conn), std::move(on_closed));
  }
  // Every connection is asked to finish; wait until the last one has closed.
  while (!s.connections.empty()) {
    // Rearmed each pass never to expire, so only a cancel from a closing connection or shutdown
    // ends the wait.
    s.changed.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await s.changed.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Release the service (and whatever state its handlers hold) as serving ends.
  s.service.reset();
}

}  // namespace

asio::awaitable<void> Server::run() {
  // Spawned on the strand it shares with shutdown and the close callbacks.
  co_await asio::co_spawn(impl_->strand, accept_loop(shared_from_this(), *impl_), asio::use_awaitable);
}

void Server::shutdown() {
  auto self = shared_from_this();
  asio::post(impl_->strand, [self]() {
    Impl& s = *self->impl_;
    // Repeat calls return here, making shutdown idempotent.
    if (s.stopping) return;
    s.stopping = true;
    error_code ignored;
    s.acceptor.close(ignored);
    s.pause.cancel();
    // The registry holds weak pointers, so it never keeps a connection alive; one already gone is
    // skipped.
    for (auto& [id, weak] : s.connections) {
      if (auto conn = weak.lock()) {
        // begin_drain runs on the connection's own executor, not the server strand.
        asio::post(conn->executor(), [conn]() { conn->begin_drain(); });
      }
    }
    s.changed.cancel();
  });
}

}  // namespace kestrum::http
