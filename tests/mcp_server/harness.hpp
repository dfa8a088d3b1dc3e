#pragma once
// Drives the MCP router in-process: a request with a fixed body, the response it gets, and the
// first events of a streamed body.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/http/middleware.hpp"

namespace kestrum::mcp_server::testing {

class FixedBody final : public http::BodySource {
 public:
  explicit FixedBody(std::string body) : body_(std::move(body)) {}
  http::Task<platform::Expected<std::string, http::Response>> read(std::uint64_t limit) override {
    if (body_.size() > limit) co_return http::body_too_large_response();
    co_return platform::Expected<std::string, http::Response>{body_};
  }

 private:
  std::string body_;
};

// Collects what a stream writes; reports the connection gone after `max_writes` chunks.
class CollectingWriter final : public http::StreamWriter {
 public:
  explicit CollectingWriter(std::size_t max_writes) : max_writes_(max_writes) {}
  http::Task<bool> write(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    co_return chunks.size() < max_writes_;
  }
  std::vector<std::string> chunks;

 private:
  std::size_t max_writes_;
};

struct Call {
  std::string method = "POST";
  std::string target = "/mcp";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The headers every well-formed Streamable HTTP POST carries.
inline std::vector<std::pair<std::string, std::string>> post_headers() {
  return {{"Accept", "application/json, text/event-stream"}, {"MCP-Protocol-Version", "2025-06-18"}};
}

// Runs `service` on `call` on a context of the test thread; `stream_writes`, when not 0, also
// runs a streamed body until it has written that many chunks or ended.
inline std::pair<http::Response, std::vector<std::string>> run(const http::Service& service, const Call& call,
                                                               std::size_t stream_writes = 0) {
  boost::asio::io_context io;
  http::HeaderList headers;
  for (const auto& [k, v] : call.headers) headers.add(k, v);
  FixedBody body(call.body);
  http::Request req(call.method, call.target, 11, std::move(headers), &body);
  std::vector<std::string> chunks;
  auto fut = boost::asio::co_spawn(
      io,
      [&]() -> http::Task<http::Response> {
        http::Response res = co_await service(req);
        if (res.stream && stream_writes != 0) {
          CollectingWriter writer(stream_writes);
          co_await res.stream->run(writer);
          chunks = std::move(writer.chunks);
        }
        co_return res;
      },
      boost::asio::use_future);
  io.run();
  return {fut.get(), std::move(chunks)};
}

// Runs the streamed body of `res` until it has written `max_writes` chunks or ended.
inline std::vector<std::string> drain(http::Response& res, std::size_t max_writes) {
  boost::asio::io_context io;
  CollectingWriter writer(max_writes);
  auto fut = boost::asio::co_spawn(io, res.stream->run(writer), boost::asio::use_future);
  io.run();
  fut.get();
  return std::move(writer.chunks);
}

inline http::Response respond(const http::Service& service, const Call& call) {
  return run(service, call).first;
}

inline std::string header(const http::Response& res, std::string_view name) {
  return std::string(res.headers.get(name).value_or("<none>"));
}

}  // namespace kestrum::mcp_server::testing

#include <boost/asio/executor_work_guard.hpp>
#include <mutex>
#include <thread>

#include "app_state.hpp"
#include "platform/log/log.hpp"
#include "support/log_capture.hpp"

namespace kestrum::mcp_server::testing {

using ::kestrum::testing::LogCapture;

// A real application state (both stores running on a thread of their own) with the given MCP
// secret and retry-after seconds.
class LiveApp {
 public:
  explicit LiveApp(std::optional<std::string> mcp_secret = std::nullopt, std::uint64_t retry_after_secs = 5) {
    const storage::DispatcherConfig config{10, 10, 0, 16, 16};
    auto client = storage::ClientDispatcher::spawn(io_.get_executor(), config);
    auto server = storage::ServerDispatcher::spawn(io_.get_executor(), config);
    client.take_handle();
    server.take_handle();
    state_ = std::make_shared<const AppState>(AppState{SeriesBudgets(1000, 1000, 2), std::move(mcp_secret),
                                                       std::move(server), std::move(client), retry_after_secs,
                                                       1000, 100, 10, 2, true});
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LiveApp() {
    state_.reset();
    guard_.reset();
    thread_.join();
  }
  const std::shared_ptr<const AppState>& state() const { return state_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  std::shared_ptr<const AppState> state_;
  std::thread thread_;
};

}  // namespace kestrum::mcp_server::testing
