// The MCP listener's start-up and stop: its state, the router's lifetime hold on the application
// state, binding, serving and the handle's abort.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "mcp_server/router.hpp"
#include "mcp_server/server.hpp"
#include "mcp_server/state.hpp"
#include "platform/log/log.hpp"

namespace kestrum::mcp_server {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// A stand-in application-state reference: an owner whose lifetime the test can watch, aliased
// to a null AppState (the listener only passes the reference along).
struct Probe {
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owner;
  // Uses the aliasing constructor: the pointer is null but shares ownership of `owner`. After the
  // test drops `owner`, released() turns true only when every copy handed out is gone.
  std::shared_ptr<const AppState> app() const { return std::shared_ptr<const AppState>(owner, nullptr); }
  bool released() const { return watch.expired(); }
};

// Runs an io_context on a few threads for the length of a test.
class Runtime {
 public:
  // Two threads run the context. guard_ is built before this body runs, so run() does not return
  // while no work is queued.
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  // Resetting the guard and stopping the context lets both run() calls return, so the joins
  // finish.
  ~Runtime() {
    guard_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::any_io_executor executor() { return ioc_.get_executor(); }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(ioc_);
  std::vector<std::thread> threads_;
};

using testing::LogCapture;

// Binding port 0 lets the system pick a free port. The acceptor closes on return, leaving that
// port for the test to bind.
unsigned short free_port() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

cli::SocketAddress loopback(unsigned short port) {
  return {asio::ip::address_v4::loopback(), port};
}

// A blocking client socket whose reads give up after two seconds.
struct Conn {
  asio::io_context ioc;
  tcp::socket socket{ioc};

  bool connect(unsigned short port) {
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return false;
    // A two-second receive time-out makes a blocking read fail with an error instead of waiting
    // forever when the server never closes.
    timeval tv{2, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
  }
  void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Everything up to the peer's close (or the read time-out); `closed` tells which.
  std::string read_until_close(bool& closed) {
    std::string out;
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      // Bytes read are appended before the error check, so the data from the last read is kept.
      auto n = socket.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) {
        // Only end-of-file or a reset counts as the peer closing; a time-out leaves `closed`
        // false.
        closed = ec == asio::error::eof || ec == asio::error::connection_reset;
        return out;
      }
    }
  }
};

// Polls every 10 ms until the deadline, then checks once more, so a predicate that turns true
// right at the deadline still counts.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// max_sessions defaults to 1024 and request_timeout_secs to 0, while allow_collect follows the
// second constructor argument. with_max_sessions replaces only the session limit.
TEST(McpServerState, StartsWithEmptySessionTableAndTheListenerDefaults) {
  Probe probe;
  McpServerState state(probe.app(), true);
  EXPECT_TRUE(state.sessions->sessions.empty());
  EXPECT_EQ(state.max_sessions, 1024u);
  EXPECT_EQ(state.request_timeout_secs, 0u);
  EXPECT_TRUE(state.allow_collect);
  EXPECT_EQ(McpServerState::with_max_sessions(probe.app(), false, 7).max_sessions, 7u);
}

// For timeouts 0 and 5, a copy of the router outlives the original and the probe's own owner and
// still keeps the state alive. Once the copy and the state leave the scope, the state is released.
TEST(McpRouter, HoldsTheApplicationStateExactlyAsLongAsTheRouterExists) {
  Probe probe;
  for (std::uint64_t timeout : {0u, 5u}) {
    {
      McpServerState state(probe.app(), false);
      state.request_timeout_secs = timeout;
      http::Service router = build_router(std::move(state));
      http::Service copy = router;
      router = nullptr;
      probe.owner.reset();
      EXPECT_FALSE(probe.released()) << "timeout " << timeout;
    }
    EXPECT_TRUE(probe.released()) << "timeout " << timeout;
    // A fresh probe lets the next timeout start with a live owner again.
    probe = Probe{};
  }
}

TEST(McpRouter, TimeoutsBeyondAnyClockAreClamped) {
  EXPECT_EQ(clamp_timeout(0).count(), 0);
  EXPECT_EQ(clamp_timeout(30).count(), 30);
  // The largest input is capped at 1'000'000'000, while small values pass unchanged.
  EXPECT_EQ(clamp_timeout(UINT64_MAX).count(), 1'000'000'000);
}

TEST(SpawnServer, ServesUntilAborted) {
  Runtime rt;
  LogCapture logs("info");
  Probe probe;
  const auto port = free_port();
  auto result = spawn_server(rt.executor(), loopback(port), probe.app(), false, 10);
  // Dropping the probe's owner right away leaves the server as the only holder of the application
  // state.
  probe.owner.reset();
  ASSERT_TRUE(result.ok()) << result.error();

  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"message\":\"Starting MCP server\",\"addr\":\"127.0.0.1:" + std::to_string(port) +
                          "\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"target\":\"kestrum::mcp_server\""), std::string::npos) << lines[0];

  // Each request is a near miss of a served path. A second, pipelined GET / with Connection: close
  // follows, so the server closes after answering. The reply must start with 404, which is the
  // answer to the first request.
  for (const char* req : {"POST /mcpx HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}",
                          "GET /mcp/sse/x HTTP/1.1\r\nHost: localhost\r\n\r\n",
                          "DELETE /mcp/message HTTP/1.1\r\nHost: localhost\r\n\r\n",
                          "GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"}) {
    Conn c;
    ASSERT_TRUE(c.connect(port));
    c.send(req);
    c.send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    bool closed = false;
    const std::string reply = c.read_until_close(closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << req << "\n" << reply;
  }

  // An idle keep-alive connection is open when the handle aborts: the listener closes at once,
  // the idle connection is closed by the server, and the application state is let go.
  Conn idle;
  ASSERT_TRUE(idle.connect(port));
  // The request has no Connection: close, so after its answer the connection stays open and idle.
  idle.send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
  result.value().abort();
  bool closed = false;
  const std::string reply = idle.read_until_close(closed);
  EXPECT_TRUE(closed) << reply;
  // Once the listener has closed, a new connection is refused.
  EXPECT_TRUE(eventually([&] { return !Conn{}.connect(port); }));
  EXPECT_TRUE(eventually([&] { return probe.released(); }));
}

TEST(SpawnServer, AnAddressInUseIsReportedAndReleasesTheApplicationState) {
  Runtime rt;
  LogCapture logs("info");
  Probe probe;
  asio::io_context ioc;
  tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = taken.local_endpoint().port();

  // The port is held by `taken`, so the bind must fail.
  auto result = spawn_server(rt.executor(), loopback(port), probe.app(), false, 0);
  probe.owner.reset();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Failed to bind MCP server to 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // No wait is needed here: when the bind fails, the reference is already dropped by the time
  // spawn_server returns.
  EXPECT_TRUE(probe.released());
  const auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The start-up line is logged before the bind is tried, so it appears even though the bind
  // failed.
  EXPECT_NE(lines[0].find("Starting MCP server"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::mcp_server
