// Routing through a live server: raw-path matching, HEAD, 404, 405 with Allow, keep-alive.
#include "platform/http/router.hpp"

#include <gtest/gtest.h>

#include "test_server.hpp"

namespace kestrum::http::testing {
namespace {

// Answers with the method, raw path, raw query and any route parameter, so tests can see what
// the handler was given.
Service echo(std::string name) {
  return [name](Request& req) -> Task<Response> {
    std::string body = name + " " + std::string(req.method()) + " " + std::string(req.path()) +
                       " q=" + std::string(req.query());
    if (auto id = req.param("id")) body += " id=" + std::string(*id);
    Response r = text_response(200, body);
    r.headers.set("X-Handler", name);
    co_return r;
  };
}

Service make_router() {
  Router r;
  r.route("/health", "GET", echo("health"));
  r.route("/api/v1/collect", "POST", echo("collect"));
  r.route("/api/v1/tags", "GET", echo("tags"));
  r.route("/api/v1/series", "GET", echo("series-get"));
  r.route("/api/v1/series", "POST", echo("series-post"));
  r.route("/mcp", "POST", echo("mcp-post"));
  r.route("/mcp", "GET", echo("mcp-get"));
  r.route("/mcp", "DELETE", echo("mcp-delete"));
  r.route("/mcp/message/{id}", "POST", echo("message"));
  r.route("/fixed", "GET", [](Request&) -> Task<Response> {
    Response res = json_response(200, R"({"status":"ok"})");
    res.headers.set("X-Handler", "fixed");
    co_return res;
  });
  return r.build();
}

struct Case {
  std::string method;
  std::string target;
  unsigned status;
  std::string body;   // expected body (200) or "" for 404/405
  std::string allow;  // expected Allow header for 405
};

TEST(Router, RoutesOnRawPathAndAnswersWrongMethodsAndUnknownPaths) {
  TestServer srv(make_router());
  const std::vector<Case> cases = {
      {"GET", "/health", 200, "health GET /health q=", ""},
      {"GET", "/api/v1/tags?type=client&x=%20", 200, "tags GET /api/v1/tags q=type=client&x=%20", ""},
      {"GET", "/api/v1/tags?", 200, "tags GET /api/v1/tags q=", ""},
      {"GET", "/api/v1/tags?a?b", 200, "tags GET /api/v1/tags q=a?b", ""},
      {"POST", "/api/v1/series", 200, "series-post POST /api/v1/series q=", ""},
      {"POST", "/mcp/message/ab%2Fc", 200, "message POST /mcp/message/ab%2Fc q= id=ab%2Fc", ""},
      // No decoding or normalisation: none of these is /api/v1/tags.
      {"GET", "/%61pi/v1/tags", 404, "", ""},
      {"GET", "/./api/v1/tags", 404, "", ""},
      {"GET", "/api/v1/../v1/tags", 404, "", ""},
      {"GET", "/api//v1/tags", 404, "", ""},
      {"GET", "/api/v1/tags/", 404, "", ""},
      {"GET", "/api/v1", 404, "", ""},
      {"GET", "/health/x", 404, "", ""},
      {"GET", "/API/v1/tags", 404, "", ""},
      {"GET", "/mcp/message/", 404, "", ""},
      {"GET", "/mcp/message/a/b", 404, "", ""},
      {"GET", "/nope", 404, "", ""},
      // Wrong methods: Allow lists registration order, HEAD right after GET.
      {"DELETE", "/api/v1/tags", 405, "", "GET,HEAD"},
      {"GET", "/api/v1/collect", 405, "", "POST"},
      {"PUT", "/api/v1/series", 405, "", "GET,HEAD,POST"},
      {"PUT", "/mcp", 405, "", "POST,GET,HEAD,DELETE"},
      {"GET", "/mcp/message/x", 405, "", "POST"},
      {"BREW", "/health", 405, "", "GET,HEAD"},
      {"POST", "/health", 405, "", "GET,HEAD"},
  };
  Client c(srv.port());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " " + tc.target);
    c.send(get(tc.target, tc.method, "Content-Length: 0\r\n"));
    auto res = c.read();
    ASSERT_TRUE(res);  // every answer keeps the connection open
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_EQ(res->body(), tc.body);
    if (tc.status == 405) {
      EXPECT_EQ((*res)[bhttp::field::allow], tc.allow);
    } else {
      EXPECT_EQ(res->count(bhttp::field::allow), 0u);
    }
  }
}

TEST(Router, HeadRunsTheGetHandlerAndSendsItsHeadersWithoutBody) {
  TestServer srv(make_router());
  Client c(srv.port());
  c.send(get("/fixed"));
  auto got = c.read();
  ASSERT_TRUE(got);
  c.send(get("/fixed", "HEAD"));
  auto head = c.read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result_int(), 200);
  EXPECT_EQ((*head)[bhttp::field::content_length], std::to_string(got->body().size()));
  EXPECT_EQ((*head)[bhttp::field::content_type], "application/json");
  EXPECT_EQ((*head)["X-Handler"], "fixed");
  // Nothing but the head was sent: the next response follows directly on the same connection.
  c.send(get("/nope"));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result_int(), 404);
}

TEST(Router, KeepsConnectionsAliveAndHonoursClose) {
  TestServer srv(make_router());
  Client c(srv.port());
  // Two pipelined requests on one connection, then one asking to close.
  c.send(get("/health") + get("/api/v1/tags?type=server"));
  auto a = c.read();
  auto b = c.read();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body(), "health GET /health q=");
  EXPECT_EQ(b->body(), "tags GET /api/v1/tags q=type=server");
  EXPECT_TRUE(a->keep_alive());
  c.send(get("/health", "GET", "Connection: close\r\n"));
  auto last = c.read();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->keep_alive());
  EXPECT_TRUE(c.closed_by_peer());
  // HTTP/1.0 without keep-alive closes after one answer too.
  Client old(srv.port());
  old.send("GET /health HTTP/1.0\r\n\r\n");
  auto r10 = old.read();
  ASSERT_TRUE(r10);
  EXPECT_EQ(r10->result_int(), 200);
  EXPECT_TRUE(old.closed_by_peer());
}

}  // namespace
}  // namespace kestrum::http::testing
