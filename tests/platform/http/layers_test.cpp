// The middleware stack in the main listener's order (time-out, request id, an authentication
// stand-in, trace, body limit, router): identifiers, the time-out answer, early refusals that
// never reach inner layers or the body, and the trace events.
#include <gtest/gtest.h>

#include <regex>

#include "platform/http/middleware.hpp"
#include "platform/http/request_id.hpp"
#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace kestrum::http::testing {
namespace {

// The id is the value masked to its low 40 bits, printed as ten zero-padded lower-case hex digits:
// 2748 is 0xabc, giving 0000000abc, and 2^40 wraps to all zeros.
TEST(RequestId, FormatsLow40BitsAsTenHexDigits) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0000000000"},
      {2748, "0000000abc"},
      {(std::uint64_t{1} << 40) - 1, "ffffffffff"},
      {std::uint64_t{1} << 40, "0000000000"},
      {0xfedcba9876543210ull, "9876543210"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_request_id(value), text) << value;
}

// Times before the epoch give 0 rather than a wrapped value, and the 999 µs are dropped, so parts
// below a millisecond are truncated.
TEST(RequestId, SeedIsWallClockMillisecondsLow40BitsOrZeroBeforeTheEpoch) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(request_id_seed(epoch), 0u);
  EXPECT_EQ(request_id_seed(epoch - seconds(5)), 0u);
  EXPECT_EQ(request_id_seed(epoch + milliseconds(1234) + microseconds(999)), 1234u);
  // 2^40 ms and a bit: only the low 40 bits remain.
  EXPECT_EQ(request_id_seed(epoch + milliseconds((std::int64_t{1} << 40) + 7)), 7u);
}

// Records which layers and handlers a request reached.
struct Trail {
  // Incremented by count_into, the layer just inside the Authorization check; it stays 0 for any
  // request refused there.
  std::atomic<int> inner_layer{0};
  // Incremented only by the /ok, /slow and /upload handlers.
  std::atomic<int> handler{0};
};

// Stand-in for the authentication layer: refuses requests without "Authorization".
Layer refuse_without_authorization() {
  return [](Service inner) -> Service {
    // Held by shared_ptr so every copy of the returned handler refers to one inner service, which
    // lives as long as any copy does.
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p](Request& req) -> Task<Response> {
      // Only the header's presence is checked, never its value, so "Authorization: yes" passes.
      if (!req.header("Authorization")) {
        Response r = make_response(401, "Unauthorized");
        r.headers.set("WWW-Authenticate", R"(Basic realm="test")");
        co_return r;
      }
      co_return co_await (*p)(req);
    };
  };
}

// Counts requests that got past the authentication stand-in.
Layer count_into(std::atomic<int>& n) {
  // Captures n by reference, so the counter must outlive the built service; each test's Trail
  // does.
  return [&n](Service inner) -> Service {
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p, &n](Request& req) -> Task<Response> {
      ++n;
      co_return co_await (*p)(req);
    };
  };
}

// Routes cover each outcome the tests need: a 200 that tries to set its own X-Request-ID, fixed
// 503 and 400 answers, a handler sleeping past the time-out, a body reader, and an event stream
// that outlasts the time-out.
Service main_like_stack(Trail& trail, RequestIdCounter counter, int timeout_s = 1) {
  Router r;
  r.route("/ok", "GET", [&trail](Request&) -> Task<Response> {
    ++trail.handler;
    Response res = text_response(200, "ok");
    res.headers.set("X-Request-ID", "set-by-handler");
    co_return res;
  });
  r.route("/busy", "GET",
          [](Request&) -> Task<Response> { co_return json_response(503, R"({"error":"busy"})"); });
  r.route("/bad", "GET",
          [](Request&) -> Task<Response> { co_return json_response(400, R"({"error":"bad"})"); });
  r.route("/slow", "GET", [&trail](Request&) -> Task<Response> {
    ++trail.handler;
    co_await sleep_ms(3000);
    co_return text_response(200, "too late");
  });
  r.route("/upload", "POST", [&trail](Request& req) -> Task<Response> {
    ++trail.handler;
    auto body = co_await req.read_body();
    if (!body) co_return std::move(body).error();
    co_return text_response(200, body.value());
  });
  r.route("/stream", "GET", [](Request&) -> Task<Response> {
    Response res = make_response(200, {}, "text/event-stream");
    res.stream = make_stream([](StreamWriter& out) -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        co_await sleep_ms(600);  // 1.8 s in all, past the 1 s time-out
        if (!co_await out.write("data: tick\n\n")) co_return;
      }
    });
    co_return res;
  });
  // The list runs from innermost to outermost, as the tests show: the time-out wraps everything,
  // so its 503 has no request id, and the Authorization check sits outside count_into and the body
  // limit, so a refusal reads no body.
  return apply_layers(r.build(), {body_limit_layer(1024), trace_layer("kestrum::test"),
                                  count_into(trail.inner_layer), refuse_without_authorization(),
                                  RequestIdLayer(counter), timeout_layer(std::chrono::seconds(timeout_s))});
}

// Any value passes the check; requests without this line get 401.
const std::string kAuth = "Authorization: yes\r\n";

TEST(Layers, EveryRouterAnswerCarriesTheNextRequestIdAndClientIdsAreIgnored) {
  Trail trail;
  // Starts two below 2^40, so the third request's id wraps to 0000000000, showing that ids keep
  // only the low 40 bits.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>((std::uint64_t{1} << 40) - 2);
  TestServer srv(main_like_stack(trail, counter));
  Client c(srv.port());
  struct Case {
    std::string request;
    unsigned status;
    std::string id;
    bool head = false;
  };
  // Each answer takes the next counter value, whether it came from a handler, the router's 404 or
  // 405, or the Authorization refusal; neither the client's nor the handler's X-Request-ID
  // survives, and exactly one copy is sent.
  const std::vector<Case> cases = {
      {get("/ok", "GET", kAuth + "X-Request-ID: from-client\r\n"), 200, "fffffffffe"},
      {get("/ok", "HEAD", kAuth), 200, "ffffffffff", true},
      {get("/nowhere", "GET", kAuth), 404, "0000000000"},  // wraps at 40 bits
      {get("/ok", "DELETE", kAuth), 405, "0000000001"},
      {get("/busy", "GET", kAuth), 503, "0000000002"},
      {get("/ok", "GET"), 401, "0000000003"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request);
    c.send(tc.request);
    auto res = c.read(tc.head);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_EQ((*res)["X-Request-ID"], tc.id);
    EXPECT_EQ(res->count("X-Request-ID"), 1u);
  }
  // 413 from the body reader carries one too.
  Client big(srv.port());
  // 1025 exceeds the 1024-byte body limit by one and no body bytes are sent; the 413 still takes
  // the next id.
  big.send("POST /upload HTTP/1.1\r\nHost: t\r\n" + kAuth + "Content-Length: 1025\r\n\r\n");
  auto res = big.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 413);
  EXPECT_EQ((*res)["X-Request-ID"], "0000000004");
}

TEST(Layers, AnOuterRefusalNeverRunsInnerLayersNorReadsTheBody) {
  Trail trail;
  TestServer srv(main_like_stack(trail, make_request_id_counter()));
  // 100 MB announced, nothing sent: the refusal must not wait for the body.
  Client c(srv.port(), std::chrono::seconds(3));
  c.send("POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n");
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 401);
  EXPECT_EQ(res->body(), "Unauthorized");
  // A counter from make_request_id_counter gives no value known ahead, so only the form, ten
  // lower-case hex digits, is checked.
  EXPECT_TRUE(std::regex_match(std::string((*res)["X-Request-ID"]), std::regex("[0-9a-f]{10}")));
  // The announced body was left unread, and the connection is not kept alive.
  EXPECT_FALSE(res->keep_alive());
  EXPECT_EQ(trail.inner_layer.load(), 0);
  EXPECT_EQ(trail.handler.load(), 0);
  // With credentials the same body reaches the handler.
  Client ok(srv.port());
  ok.send("POST /upload HTTP/1.1\r\nHost: t\r\n" + kAuth + "Content-Length: 4\r\n\r\nbody");
  auto res2 = ok.read();
  ASSERT_TRUE(res2);
  EXPECT_EQ(res2->body(), "body");
  // Exactly one request got past the check, so count_into ran once.
  EXPECT_EQ(trail.inner_layer.load(), 1);
}

TEST(Layers, TimeOutAnswers503WithoutRequestIdButSparesStreamsOnceStarted) {
  Trail trail;
  TestServer srv(main_like_stack(trail, make_request_id_counter()));
  Client c(srv.port());
  const auto start = std::chrono::steady_clock::now();
  c.send(get("/slow", "GET", kAuth));
  auto res = c.read();
  ASSERT_TRUE(res);
  // 2900 ms is below the /slow handler's 3000 ms sleep, so this answer must come from the 1 s
  // time-out, not from the handler.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
  EXPECT_EQ(res->result_int(), 503);
  // The time-out answer is bare, with no body, content type, Retry-After or request id, because it
  // is made outside the request-id layer.
  EXPECT_EQ(res->body(), "");
  EXPECT_EQ(res->count("X-Request-ID"), 0u);
  EXPECT_EQ(res->count(bhttp::field::content_type), 0u);
  EXPECT_EQ(res->count(bhttp::field::retry_after), 0u);
  // The connection stays usable after a time-out that read no body.
  c.send(get("/ok", "GET", kAuth));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 200);

  // A body that is still arriving when the time runs out is cut off too.
  Client partial(srv.port());
  // Ten bytes are announced and only three sent, so the handler is still waiting when the time-out
  // answers 503; with the body unfinished, the connection is not kept alive.
  partial.send("POST /upload HTTP/1.1\r\nHost: t\r\n" + kAuth + "Content-Length: 10\r\n\r\nabc");
  auto cut = partial.read();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->result_int(), 503);
  EXPECT_FALSE(cut->keep_alive());

  Client s(srv.port());
  s.send(get("/stream", "GET", kAuth));
  auto streamed = s.read();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->result_int(), 200);
  // The stream runs 1.8 s, past the 1 s time-out, yet all three events arrive, because the
  // time-out no longer cuts a stream once its head is sent.
  EXPECT_EQ(streamed->body(), "data: tick\n\ndata: tick\n\ndata: tick\n\n");
}

// Captures the JSON log lines written while `fn` runs.
template <typename F>
std::vector<std::string> log_lines(F fn) {
  // Debug level so the trace layer's events are written.
  log::install(log::Format::Json, "debug", true);
  ::testing::internal::CaptureStdout();
  fn();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Restores info level for the tests that follow.
  log::install(log::Format::Json, "info", true);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits on '\n'; a last line without a newline is kept, because npos makes the substring run to
  // the end and then ends the loop.
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    lines.push_back(out.substr(pos, nl - pos));
    pos = nl == std::string::npos ? out.size() : nl + 1;
  }
  return lines;
}

int count_with(const std::vector<std::string>& lines, std::string_view needle) {
  int n = 0;
  // Counts lines, not occurrences: a line holding the needle twice counts once.
  for (const auto& l : lines) n += l.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

TEST(Layers, TraceAndRequestIdEventsFollowTheRequestsFate) {
  Trail trail;
  struct Case {
    std::string request;
    int started, finished, failed, completed;
  };
  const std::vector<Case> cases = {
      {get("/bad", "GET", kAuth), 1, 1, 0, 1},   // 4xx is not a failure
      {get("/busy", "GET", kAuth), 1, 1, 1, 1},  // 5xx from a handler is
      {get("/ok", "GET"), 0, 0, 0, 1},           // refused outside the trace layer
      {get("/slow", "GET", kAuth), 1, 0, 0, 0},  // cut off by the time-out
      // cut off by the time-out while its body is still arriving
      {"POST /upload HTTP/1.1\r\nHost: t\r\n" + kAuth + "Content-Length: 10\r\n\r\nabc", 1, 0, 0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request);
    auto lines = log_lines([&] {
      // Each case gets a fresh server inside the capture, so only its own log lines are counted.
      TestServer srv(main_like_stack(trail, make_request_id_counter()));
      Client c(srv.port());
      c.send(tc.request);
      ASSERT_TRUE(c.read());
    });
    // Every request logs one "Request started", even one refused before the trace layer, so that
    // event comes from outside the Authorization check.
    EXPECT_EQ(count_with(lines, "\"Request started\""), 1);
    EXPECT_EQ(count_with(lines, "\"started processing request\""), tc.started);
    EXPECT_EQ(count_with(lines, "\"finished processing request\""), tc.finished);
    EXPECT_EQ(count_with(lines, "\"response failed\""), tc.failed);
    // Requests cut off by the time-out log no completion.
    EXPECT_EQ(count_with(lines, "\"Request completed\""), tc.completed);
    if (tc.failed) {
      // A failed response logs its status with its reason phrase at ERROR level, and no other line
      // is logged at ERROR.
      EXPECT_EQ(count_with(lines, "Status code: 503 Service Unavailable"), 1);
      EXPECT_EQ(count_with(lines, "\"level\":\"ERROR\""), 1);
    }
    // Trace events nest inside the request-id span.
    for (const auto& l : lines) {
      if (l.find("processing request") == std::string::npos) continue;
      EXPECT_NE(l.find("\"req\":"), std::string::npos) << l;
      EXPECT_NE(l.find("\"uri\":"), std::string::npos) << l;
    }
  }
}

}  // namespace
}  // namespace kestrum::http::testing
