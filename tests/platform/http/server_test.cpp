// The server itself: body limits without reading oversized bodies, the head-size cap, streamed
// responses, the graceful drain and the write-stall cut-off.
#include <gtest/gtest.h>

#include <boost/beast/http/write.hpp>

#include "platform/http/middleware.hpp"
#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace kestrum::http::testing {
namespace {

// Echoes the body it reads, or passes on the body reader's refusal.
Task<Response> echo_body(Request& req) {
  // A failed read_body carries a Response as its error, so the refusal is returned as the answer.
  auto body = co_await req.read_body();
  if (!body) co_return std::move(body).error();
  co_return text_response(200, std::move(body).value());
}

Service body_router() {
  Router r;
  r.route("/small", "POST", echo_body);  // router-wide limit
  // The last argument gives this route its own 64-byte limit, which the tests show wins over the
  // router-wide 16 from body_limit_layer.
  r.route("/big", "POST", echo_body, 64);
  return apply_layers(r.build(), {body_limit_layer(16)});
}

// Builds an HTTP/1.1 POST whose Content-Length matches body; extra header lines, each ending in
// CRLF, go before the blank line.
std::string post(std::string_view target, std::string_view body, std::string_view extra = "") {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

TEST(ServerBody, RouteLimitsWinOverTheRouterWideLimit) {
  TestServer srv(body_router());
  struct Case {
    std::string target;
    std::size_t size;
    unsigned status;
  };
  // Sizes sit on each limit and one past it: 16 and 64 pass, 17 and 65 give 413, and 17 on /big
  // passes, showing that the route limit replaced the smaller one.
  const std::vector<Case> cases = {
      {"/small", 0, 200}, {"/small", 16, 200}, {"/small", 17, 413},
      {"/big", 17, 200},  {"/big", 64, 200},   {"/big", 65, 413},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target + " " + std::to_string(tc.size));
    Client c(srv.port());
    std::string body(tc.size, 'x');
    c.send(post(tc.target, body));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), tc.status);
    if (tc.status == 200) {
      EXPECT_EQ(res->body(), body);
      EXPECT_TRUE(res->keep_alive());
    } else {
      // The refusal has a fixed plain-text body and is not kept alive.
      EXPECT_EQ(res->body(), "Failed to buffer the request body: length limit exceeded");
      EXPECT_EQ((*res)[bhttp::field::content_type], "text/plain; charset=utf-8");
      EXPECT_FALSE(res->keep_alive());
    }
  }
}

TEST(ServerBody, AnswersOversizedBodiesWithoutWaitingForThem) {
  TestServer srv(body_router());
  // Announces 100 MB and sends none of it: the answer must come from the head alone.
  Client c(srv.port(), std::chrono::seconds(3));
  c.send("POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n");
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 413);
  // The body was never read, and the server closes the connection after the 413.
  EXPECT_TRUE(c.closed_by_peer());

  // A chunked body is cut off as soon as it passes the limit.
  Client chunked(srv.port(), std::chrono::seconds(3));
  // The first chunk, 0x10 = 16 bytes, meets the 16-byte limit exactly; the next 4-byte chunk
  // passes it and triggers the 413 before any terminating chunk is sent.
  chunked.send(
      "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n"
      "4\r\nmore\r\n");
  auto res2 = chunked.read();
  ASSERT_TRUE(res2);
  EXPECT_EQ(res2->result_int(), 413);

  // Within the limit, chunked bodies and Expect: 100-continue work.
  Client ok(srv.port());
  // Five bytes is within the 64-byte limit, so the Expect header gets an interim 100 before the
  // client sends the body.
  ok.send("POST /big HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  auto cont = ok.read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->result_int(), 100);
  ok.send("hello");
  auto res3 = ok.read();
  ASSERT_TRUE(res3);
  EXPECT_EQ(res3->body(), "hello");
}

TEST(ServerBody, UnreadBodyClosesTheConnectionAfterTheAnswer) {
  Router r;
  // The handler ignores the 100-byte body; the answer still goes out, but the connection then
  // closes.
  r.route("/ignore", "POST", [](Request&) -> Task<Response> { co_return text_response(200, "ignored"); });
  TestServer srv(r.build());
  Client c(srv.port());
  c.send(post("/ignore", std::string(100, 'x')));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "ignored");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(c.closed_by_peer());
}

TEST(ServerHead, OversizedOrMalformedHeadsAreRefusedBeforeRouting) {
  std::atomic<int> calls{0};
  Service svc = [&calls](Request&) -> Task<Response> {
    ++calls;
    co_return text_response(200, "ok");
  };
  ServerOptions opts;
  // A 1024-byte head cap: a 2000-byte header or target gives 431, while an 800-byte header plus
  // the rest of the head stays under it.
  opts.header_limit = 1024;
  TestServer srv(svc, opts);
  struct Case {
    std::string name;
    std::string bytes;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"long header", get("/", "GET", "X-Big: " + std::string(2000, 'a') + "\r\n"), 431},
      {"long request line", get("/" + std::string(2000, 'a')), 431},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"bad content length", get("/", "POST", "Content-Length: abc\r\n"), 400},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Client c(srv.port());
    c.send(tc.bytes);
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_EQ(res->count("X-Request-ID"), 0u);
    EXPECT_TRUE(c.closed_by_peer());
  }
  // Not one refused head reached the service.
  EXPECT_EQ(calls.load(), 0);
  // Just under the cap is fine.
  Client c(srv.port());
  c.send(get("/", "GET", "X-Big: " + std::string(800, 'a') + "\r\n"));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

// A stream that writes `count` events, `gap_ms` apart, then ends; `started` counts runs.
Service stream_service(int count, int gap_ms, std::atomic<int>* started) {
  // Captures by value so that count, gap_ms and the started pointer outlive this call inside each
  // coroutine.
  return [=](Request&) -> Task<Response> {
    Response r = make_response(200, {}, "text/event-stream");
    r.stream = make_stream([=](StreamWriter& out) -> Task<void> {
      // Counts runs of the producer, not requests: a HEAD that never starts the stream leaves it
      // unchanged.
      ++*started;
      for (int i = 0; i < count; ++i) {
        // Stops as soon as a write reports failure instead of writing on.
        if (!co_await out.write("data: " + std::to_string(i) + "\n\n")) co_return;
        if (gap_ms > 0) co_await sleep_ms(gap_ms);
      }
    });
    co_return r;
  };
}

TEST(ServerStream, SendsChunksInOrderThenKeepsTheConnection) {
  std::atomic<int> started{0};
  Router r;
  r.route("/events", "GET", stream_service(3, 0, &started));
  r.route("/plain", "GET", [](Request&) -> Task<Response> { co_return text_response(200, "plain"); });
  TestServer srv(r.build());
  Client c(srv.port());
  c.send(get("/events"));
  auto res = c.read();
  ASSERT_TRUE(res);
  // The streamed answer is sent with chunked framing, as its length is not known when the head
  // goes out.
  EXPECT_EQ((*res)[bhttp::field::transfer_encoding], "chunked");
  EXPECT_EQ((*res)[bhttp::field::content_type], "text/event-stream");
  EXPECT_EQ(res->body(), "data: 0\n\ndata: 1\n\ndata: 2\n\n");
  c.send(get("/plain"));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "plain");
  // HEAD sends the head and never runs the producer.
  c.send(get("/events", "HEAD"));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200);
  c.send(get("/plain"));
  ASSERT_TRUE(c.read());
  // One run for the GET only; the HEAD sent the head alone.
  EXPECT_EQ(started.load(), 1);
}

TEST(ServerStream, ProducerIsCancelledWhenTheClientLeaves) {
  std::atomic<bool> ended{false};
  Router r;
  r.route("/forever", "GET", [&ended](Request&) -> Task<Response> {
    Response res = make_response(200, {}, "text/event-stream");
    res.stream = make_stream([&ended](StreamWriter& out) -> Task<void> {
      // The destructor sets ended when the coroutine frame is destroyed, which shows the producer
      // was cancelled rather than left sleeping.
      struct Flag {
        std::atomic<bool>& f;
        ~Flag() { f = true; }
      } flag{ended};
      co_await out.write(": hello\n\n");
      co_await sleep_ms(60'000);  // silent, like an idle event stream
    });
    co_return res;
  });
  TestServer srv(r.build());
  {
    // The client leaves scope right after the head, closing its socket while the producer sleeps.
    Client c(srv.port());
    c.send(get("/forever"));
    bhttp::response_parser<bhttp::string_body> p;
    ASSERT_TRUE(c.read_head(p));
  }
  // Polls up to 500 × 10 ms = 5 s for the producer's frame to be destroyed and the connection to
  // leave the registry.
  for (int i = 0; i < 500 && (!ended || srv.server().connection_count() != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(srv.server().connection_count(), 0u);
}

TEST(ServerDrain, FinishesInFlightWorkClosesIdleAndStreamsAndRefusesNewConnections) {
  std::atomic<int> started{0};
  std::atomic<bool> slow_entered{false};
  Router r;
  r.route("/slow", "GET", [&slow_entered](Request&) -> Task<Response> {
    slow_entered = true;
    co_await sleep_ms(500);
    co_return text_response(200, "slow done");
  });
  // A million events 50 ms apart would take about 14 hours, so only the drain can end this stream.
  r.route("/events", "GET", stream_service(1'000'000, 50, &started));
  r.route("/fast", "GET", [](Request&) -> Task<Response> { co_return text_response(200, "fast"); });
  auto srv = std::make_unique<TestServer>(r.build());
  const auto port = srv->port();

  Client idle(port);
  idle.send(get("/fast"));
  ASSERT_TRUE(idle.read());  // now an idle keep-alive connection

  Client stream(port);
  stream.send(get("/events"));
  bhttp::response_parser<bhttp::string_body> sp;
  ASSERT_TRUE(stream.read_head(sp));

  Client slow(port);
  slow.send(get("/slow"));
  while (!slow_entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Shutdown starts only after /slow is inside its 500 ms sleep, so that request is in flight when
  // the drain begins.
  srv->shutdown();

  // The in-flight request still gets its whole answer, marked as the last on its connection.
  auto res = slow.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "slow done");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(slow.closed_by_peer());
  // The idle connection is closed without an answer, the stream ends with its last chunk.
  EXPECT_TRUE(idle.closed_by_peer());
  std::string rest = stream.read_all();
  // "0\r\n\r\n" is the last chunk of chunked framing, so the stream ended properly rather than
  // being cut.
  EXPECT_NE(rest.find("0\r\n\r\n"), std::string::npos);
  // New connections are refused, and serving completes.
  EXPECT_TRUE(srv->wait_done(std::chrono::seconds(5)));
  // A fresh connect to the old port must fail once serving is done.
  boost::asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  EXPECT_TRUE(ec);
}

TEST(ServerDrain, AStalledReaderCannotHoldTheDrainForever) {
  Router r;
  r.route("/huge", "GET",
          [](Request&) -> Task<Response> { co_return text_response(200, std::string(64 << 20, 'x')); });
  ServerOptions opts;
  opts.write_stall_timeout = std::chrono::seconds(1);
  TestServer srv(r.build(), opts);
  Client c(srv.port());
  int small = 4096;
  ::setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  c.send(get("/huge"));  // and never read
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Shutdown begins while the write is blocked; the one-second write_stall_timeout must end it so
  // that wait_done returns well within ten seconds.
  srv.shutdown();
  EXPECT_TRUE(srv.wait_done(std::chrono::seconds(10)));
  EXPECT_EQ(srv.server().connection_count(), 0u);
}

}  // namespace
}  // namespace kestrum::http::testing
