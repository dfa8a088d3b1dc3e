// What a connection refuses to wait for or to trust: the idle and head time-outs, transfer codings other than
// chunked, a missing Host, and absolute-form targets routed by their path.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace kestrum::http::testing {
namespace {

using namespace std::chrono_literals;

// Answers with the path and query it was routed by; counts its calls and the body bytes read.
struct Echo {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  Service service() const {
    Router r;
    auto c = calls;
    Service h = [c](Request& req) -> Task<Response> {
      ++*c;
      auto body = co_await req.read_body();
      if (!body) co_return std::move(body).error();
      co_return text_response(
          200, std::string(req.path()) + " q=" + std::string(req.query()) + " body=" + body.value());
    };
    r.route("/", "GET", h);
    r.route("/api/v1/tags", "GET", h);
    r.route("/api/v1/collect", "POST", h);
    return r.build();
  }
};

ServerOptions short_timeouts(std::chrono::milliseconds idle, std::chrono::milliseconds head) {
  ServerOptions o;
  o.idle_timeout = idle;
  o.head_timeout = head;
  return o;
}

// Sends `bytes` one at a time, `gap` apart, until the peer refuses them; true when all went.
bool trickle(Client& c, std::string_view bytes, std::chrono::milliseconds gap) {
  for (char ch : bytes) {
    boost::system::error_code ec;
    asio::write(c.socket(), asio::buffer(&ch, 1), ec);
    if (ec) return false;
    std::this_thread::sleep_for(gap);
  }
  return true;
}

TEST(ConnectionTimeouts, ASlowHeadIsClosedAtItsDeadlineWhileOthersAreServed) {
  Echo echo;
  TestServer srv(echo.service(), short_timeouts(10s, 400ms));
  Client slow(srv.port());
  const auto start = std::chrono::steady_clock::now();
  std::thread drip(
      [&slow] { trickle(slow, "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaa", 50ms); });
  // Another connection is served meanwhile.
  Client normal(srv.port());
  normal.send(get("/api/v1/tags"));
  auto res = normal.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  drip.join();
  // Closed without an answer, about at the deadline (well before the trickle could finish).
  EXPECT_TRUE(slow.closed_by_peer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(echo.calls->load(), 1);
}

TEST(ConnectionTimeouts, IdleConnectionsAreClosedFirstAndBetweenRequests) {
  Echo echo;
  TestServer srv(echo.service(), short_timeouts(500ms, 10s));
  // Connected and silent: closed after the idle time-out, with nothing sent.
  Client silent(srv.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed_by_peer());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);

  // Keep-alive: a request within the idle time-out is served, then the idle one closes it.
  Client kept(srv.port());
  kept.send(get("/"));
  ASSERT_TRUE(kept.read());
  std::this_thread::sleep_for(200ms);
  kept.send(get("/"));
  auto second = kept.read();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->keep_alive());
  EXPECT_TRUE(kept.closed_by_peer());
  // The registry learns of the close just after the peer does.
  for (int i = 0; i < 100 && srv.server().connection_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(srv.server().connection_count(), 0u);
}

TEST(ConnectionTimeouts, TheHeadDeadlineDefaultsToTheIdleTimeOut) {
  Echo echo;
  TestServer srv(echo.service(), short_timeouts(400ms, 0ms));
  Client slow(srv.port());
  slow.send("GET / HTTP/1.1\r\n");
  EXPECT_TRUE(slow.closed_by_peer());
}

TEST(ConnectionFraming, TransferCodingsOtherThanChunkedAreRefusedAndTheConnectionClosed) {
  Echo echo;
  TestServer srv(echo.service());
  struct Case {
    std::string coding;
    unsigned status;
    unsigned status_with_length;  // chunked last and a length: the parser's own 400
  };
  const std::vector<Case> cases = {
      {"gzip", 501, 501},          {"identity", 501, 501},
      {"xchunked", 501, 501},      {"chunked, identity", 400, 400},
      {"gzip, chunked", 501, 400}, {"chunked, chunked", 400, 400},
  };
  // The smuggled "body" is a whole request: it must never be served.
  const std::string smuggled = "GET /api/v1/tags?smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
  for (const auto& tc : cases) {
    for (bool with_length : {false, true}) {
      SCOPED_TRACE(tc.coding + (with_length ? " with length" : ""));
      Client c(srv.port());
      std::string head =
          "POST /api/v1/collect HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + tc.coding + "\r\n";
      if (with_length) head += "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
      c.send(head + "\r\n" + smuggled);
      auto res = c.read();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->result_int(), with_length ? tc.status_with_length : tc.status);
      EXPECT_FALSE(res->keep_alive());
      EXPECT_TRUE(c.closed_by_peer());
    }
  }
  EXPECT_EQ(echo.calls->load(), 0);

  // Chunked alone, in any case, is read as before.
  Client c(srv.port());
  c.send(
      "POST /api/v1/collect HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: "
      "Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
  EXPECT_EQ(res->body(), "/api/v1/collect q= body=abc");
}

TEST(ConnectionFraming, Http11WithoutHostIs400AndHttp10IsServed) {
  Echo echo;
  TestServer srv(echo.service());
  Client c(srv.port());
  c.send("GET / HTTP/1.1\r\n\r\n");
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400);
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_EQ(echo.calls->load(), 0);

  Client old(srv.port());
  old.send("GET / HTTP/1.0\r\n\r\n");
  auto ok = old.read();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->result_int(), 200);
}

TEST(ConnectionFraming, AbsoluteFormTargetsAreRoutedByTheirPathAndQuery) {
  Echo echo;
  TestServer srv(echo.service());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8080/api/v1/tags", "/api/v1/tags q= body="},
      {"HTTP://example.com/api/v1/tags?type=client&x=%20", "/api/v1/tags q=type=client&x=%20 body="},
      {"https://h", "/ q= body="},
      {"http://h?a=b", "/ q=a=b body="},
  };
  for (const auto& [target, body] : cases) {
    SCOPED_TRACE(target);
    Client c(srv.port());
    c.send(get(target));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->body(), body);
  }
  // Another scheme is not this server's: taken whole, it names no route.
  Client c(srv.port());
  c.send(get("ftp://h/api/v1/tags"));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 404);
}

}  // namespace
}  // namespace kestrum::http::testing
