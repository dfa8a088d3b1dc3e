// The main listener's router assembly: route table rows, the dump switch, body limits, the
// time-out switch and the layer order, driven through a live server with stand-in handlers.
#include <gtest/gtest.h>

#include "handlers/main_router.hpp"
#include "platform/http/test_server.hpp"

namespace kestrum::http::testing {
namespace {

using handlers::assemble_main_router;
using handlers::MainRouterSettings;
using handlers::RouteSpec;
using handlers::series_body_limit;

// Expected limits follow tags * 112 + 1024; for example, 4096 tags give 458752 + 1024 = 459776.
// Once the product or the sum would pass the uint64 maximum, the result is that maximum.
TEST(MainRouter, SeriesBodyLimitSaturatesInsteadOfWrapping) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
      {0, 1024},
      {1, 1136},
      {4096, 459'776},
      {(kMax - 1024) / 112, (kMax - 1024) / 112 * 112 + 1024},
      {(kMax - 1024) / 112 + 1, kMax},  // the addition would wrap
      {kMax / 112 + 1, kMax},           // the multiplication would wrap
      {kMax, kMax},
  };
  for (const auto& [tags, limit] : cases) EXPECT_EQ(series_body_limit(tags), limit) << tags;
}

// Answers 200 with its own name, so a response shows which route handled the request.
Service named(std::string name) {
  return [name](Request&) -> Task<Response> { co_return text_response(200, name); };
}

// Answers with the body's length, or returns the failed read's error as the response, which is the
// 413 checked below.
Task<Response> read_size(Request& req) {
  auto body = co_await req.read_body();
  if (!body) co_return std::move(body).error();
  co_return text_response(200, std::to_string(body.value().size()));
}

// Each row gives path, method, handler and an optional body limit; the dump row's trailing true
// marks it as the route turned off when dump is false.
std::vector<RouteSpec> table(std::uint64_t series_max_tags) {
  const auto series_limit = series_body_limit(series_max_tags);
  return {
      {"/health", "GET", named("health"), std::nullopt},
      {"/api/v1/collect", "POST", read_size, std::nullopt},
      {"/api/v1/tags", "GET", named("tags"), std::nullopt},
      {"/api/v1/slow", "GET",
       [](Request&) -> Task<Response> {
         // Longer than the one-second time-out used in TimeOutOnlyWhenConfigured.
         co_await sleep_ms(1500);
         co_return text_response(200, "slow");
       },
       std::nullopt},
      {"/api/v1/series", "GET", named("series"), series_limit},
      {"/api/v1/series", "POST", read_size, series_limit},
      {"/api/v1/dump", "GET", named("dump"), std::nullopt, true},
  };
}

// Stand-in for authentication: anything under /api/v1/ needs an Authorization header.
Layer guard_api() {
  return [](Service inner) -> Service {
    // The wrapped service sits behind a shared pointer, so every copy of the returned lambda uses
    // one instance.
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p](Request& req) -> Task<Response> {
      // Without an Authorization header, any /api/v1/ path is refused before reaching the inner
      // service.
      if (req.path().starts_with("/api/v1/") && !req.header("Authorization"))
        co_return make_response(401, "Unauthorized");
      co_return co_await (*p)(req);
    };
  };
}

// A raw request with an Authorization header, so the guard lets it through, and a body of exactly
// size bytes.
std::string post_of(std::string_view target, std::size_t size) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: t\r\nAuthorization: x\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
         std::string(size, 'a');
}

TEST(MainRouter, BodyLimitsPerRoute) {
  // Default settings, with the series routes sized for 4096 tags, which is a 459776-byte limit.
  TestServer srv(assemble_main_router({}, table(4096), guard_api(), make_request_id_counter()));
  struct Case {
    std::string target;
    std::size_t size;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"/api/v1/collect", 1024, 200},
      {"/api/v1/collect", 1025, 413},
      {"/api/v1/series", 459'776, 200},
      {"/api/v1/series", 459'777, 413},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target + " " + std::to_string(tc.size));
    Client c(srv.port());
    c.send(post_of(tc.target, tc.size));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_EQ(res->body(), tc.status == 200 ? std::to_string(tc.size)
                                            : "Failed to buffer the request body: length limit exceeded");
    // The 413 answers carry a request id too, so ids are assigned outside the body limit.
    EXPECT_EQ(res->count("X-Request-ID"), 1u);
  }
}

TEST(MainRouter, DumpSwitchAndLayerOrder) {
  MainRouterSettings off;
  off.dump = false;
  // JSON logging at info level, so the notice the assembly logs can be captured from standard
  // output.
  log::install(log::Format::Json, "info", true);
  ::testing::internal::CaptureStdout();
  auto svc = assemble_main_router(off, table(4096), guard_api(), make_request_id_counter());
  const std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("Dump endpoint disabled (set endpoints.dump=true to enable)"), std::string::npos);
  TestServer srv(std::move(svc));
  struct Case {
    std::string request;
    unsigned status;
    std::string allow;
  };
  const std::string auth = "Authorization: x\r\n";
  // Without Authorization, every /api/v1 path gets 401, even unknown ones or a wrong method, so
  // the guard runs before routing. With it, a disabled dump gives 404 and a wrong method gives
  // 405, with Allow listing the route's methods and HEAD added wherever GET is served.
  const std::vector<Case> cases = {
      {get("/api/v1/dump", "GET", auth), 404, ""},
      {get("/api/v1/dump"), 401, ""},  // authentication answers before the router
      {get("/api/v1/nowhere"), 401, ""},
      {get("/api/v1/collect"), 401, ""},  // ... and before the wrong-method answer
      {get("/api/v1/collect", "GET", auth), 405, "POST"},
      {get("/api/v1/series", "DELETE", auth), 405, "GET,HEAD,POST"},
      {get("/api/v1/tags", "DELETE", auth), 405, "GET,HEAD"},
      {get("/health", "HEAD"), 200, ""},
  };
  Client c(srv.port());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.request);
    c.send(tc.request);
    // A HEAD answer has no body, so the client is told not to wait for one.
    auto res = c.read(tc.request.starts_with("HEAD"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), tc.status);
    EXPECT_EQ((*res)[bhttp::field::allow], tc.allow);
    EXPECT_EQ(res->count("X-Request-ID"), 1u);
  }
  // Default settings keep the dump route, which then answers through its own handler.
  TestServer with_dump(assemble_main_router({}, table(4096), guard_api(), make_request_id_counter()));
  Client d(with_dump.port());
  d.send(get("/api/v1/dump", "GET", auth));
  auto res = d.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "dump");
}

TEST(MainRouter, TimeOutOnlyWhenConfigured) {
  // 0 leaves requests without a time-out; 1 second is shorter than the slow handler's 1500 ms.
  for (std::uint64_t secs : {0ull, 1ull}) {
    SCOPED_TRACE(secs);
    MainRouterSettings s;
    s.request_timeout_secs = secs;
    TestServer srv(assemble_main_router(s, table(4096), guard_api(), make_request_id_counter()));
    Client c(srv.port());
    c.send(get("/api/v1/slow", "GET", "Authorization: x\r\n"));
    auto res = c.read();
    ASSERT_TRUE(res);
    if (secs == 0) {
      EXPECT_EQ(res->result_int(), 200);
      EXPECT_EQ(res->count("X-Request-ID"), 1u);
    } else {
      // The time-out answer is an empty 503 without X-Request-ID, so the time-out wraps the layer
      // that adds request ids.
      EXPECT_EQ(res->result_int(), 503);
      EXPECT_EQ(res->body(), "");
      EXPECT_EQ(res->count("X-Request-ID"), 0u);
    }
  }
  // A time-out too large for the clock is saturated, not wrapped into an instant 503.
  MainRouterSettings huge;
  // This many seconds overflows the clock's duration, yet /health must still answer normally.
  huge.request_timeout_secs = std::numeric_limits<std::uint64_t>::max();
  TestServer srv(assemble_main_router(huge, table(4096), guard_api(), make_request_id_counter()));
  Client c(srv.port());
  c.send(get("/health"));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

}  // namespace
}  // namespace kestrum::http::testing
