#pragma once
// Test helpers: a server on 127.0.0.1 (port 0) running on its own threads, and a small
// blocking client that sends raw bytes and parses responses with a receive time-out.
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.hpp"

namespace kestrum::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

// Sleeps on the calling coroutine's executor; honours cancellation.
inline Task<void> sleep_ms(int ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

// Serves as the running server does: one io_context per thread, the accept loop on the first,
// connections handed out to all of them in turn.
class TestServer {
 public:
  explicit TestServer(Service svc, ServerOptions opts = {}, int threads = 3) {
    for (int i = 0; i < threads; ++i) contexts_.push_back(std::make_unique<asio::io_context>(1));
    auto bound =
        bind_listener(contexts_[0]->get_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    if (!bound) throw std::runtime_error(bound.error());
    if (opts.workers.empty()) {
      for (auto& c : contexts_) opts.workers.push_back(c->get_executor());
    }
    server_ = Server::create(std::move(*bound.value()), std::move(svc), std::move(opts));
    port_ = server_->local_endpoint().port();
    asio::co_spawn(*contexts_[0], server_->run(), [this](std::exception_ptr) { done_.set_value(); });
    for (auto& c : contexts_) {
      guards_.push_back(asio::make_work_guard(*c));
      threads_.emplace_back([&ctx = *c] { ctx.run(); });
    }
  }

  ~TestServer() {
    shutdown();
    wait_done(std::chrono::seconds(10));
    guards_.clear();
    for (auto& c : contexts_) c->stop();
    for (auto& t : threads_) t.join();
  }

  void shutdown() { server_->shutdown(); }
  // Whether run() completed within `d`.
  bool wait_done(std::chrono::milliseconds d) {
    return done_future_.wait_for(d) == std::future_status::ready;
  }
  unsigned short port() const { return port_; }
  Server& server() { return *server_; }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  std::shared_ptr<Server> server_;
  std::promise<void> done_;
  std::shared_future<void> done_future_ = done_.get_future().share();
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
};

// A blocking client connection with a receive time-out, so a server that never answers fails
// the test instead of hanging it.
class Client {
 public:
  explicit Client(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : socket_(ioc_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    timeval tv{};
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // Shuts the sending side, as a one-shot client does after its request: the server reads an
  // end-of-file, and this client goes on reading.
  void finish_sending() { socket_.shutdown(tcp::socket::shutdown_send); }

  // Leaves at once with a reset rather than an orderly close.
  void reset() {
    socket_.set_option(asio::socket_base::linger(true, 0));
    socket_.close();
  }

  // Reads one response; nullopt when the connection ended or timed out first.
  std::optional<bhttp::response<bhttp::string_body>> read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    p.skip(head);
    boost::system::error_code ec;
    bhttp::read(socket_, buffer_, p, ec);
    if (ec) return std::nullopt;
    return p.release();
  }

  // Reads one response head only (for streamed bodies read with read_some_body()).
  bool read_head(bhttp::response_parser<bhttp::string_body>& p) {
    boost::system::error_code ec;
    bhttp::read_header(socket_, buffer_, p, ec);
    return !ec;
  }

  // True when the server closed the connection (EOF) before sending anything more.
  bool closed_by_peer() {
    if (buffer_.size() > 0) return false;
    char c;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&c, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  std::string read_all() {
    std::string out(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    char buf[4096];
    while (true) {
      boost::system::error_code ec;
      auto n = socket_.read_some(asio::buffer(buf), ec);
      if (ec) break;
      out.append(buf, n);
    }
    return out;
  }

  tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  asio::io_context ioc_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

inline std::string get(std::string_view target, std::string_view method = "GET",
                       std::string_view extra = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) +
         "\r\n";
}

}  // namespace kestrum::http::testing
