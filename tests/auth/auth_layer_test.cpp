/*
 * Tests AuthLayer around an inner service that counts its calls and reads the request body through
 * CountingBody. Harness::run drives each request to completion on a fresh io_context. The tests
 * cover the fixed 401 refusal, forwarding of accepted and unchecked requests, which Authorization
 * header counts, and a configuration that outlives the layer.
 */
#include "auth/auth_layer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

namespace kestrum::auth {
namespace {

// Counts body reads, so a test can show that a refused request's body stays unread.
class CountingBody final : public http::BodySource {
 public:
  http::Task<platform::Expected<std::string, http::Response>> read(std::uint64_t) override {
    ++reads;
    co_return platform::Expected<std::string, http::Response>{std::string("payload")};
  }
  int reads = 0;
};

struct Harness {
  int inner_calls = 0;
  CountingBody body;

  http::Service wrapped(const AuthLayer& layer) {
    // The inner service echoes the body, so a "payload" response shows the request passed through
    // untouched.
    return layer.apply([this](http::Request& req) -> http::Task<http::Response> {
      ++inner_calls;
      auto read = co_await req.read_body();
      co_return http::text_response(200, read.value());
    });
  }

  http::Response run(const http::Service& service, std::string method, std::string target,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::HeaderList list;
    for (auto& [k, v] : headers) list.add(k, v);
    http::Request request(std::move(method), std::move(target), 11, std::move(list), &body);
    boost::asio::io_context io;
    // io.run() returns only once the coroutine has finished, so future.get() then holds the
    // response or rethrows its exception.
    auto future = boost::asio::co_spawn(io, service(request), boost::asio::use_future);
    io.run();
    return future.get();
  }
};

// "quarrow:q" and "sondrel:s"
constexpr const char* kQuarrow = "Basic cXVhcnJvdzpx";
constexpr const char* kSondrel = "Basic c29uZHJlbDpz";

TEST(AuthLayer, RefusalIsTheFixed401AndNeverReachesTheRouteOrTheBody) {
  // The first secret is sondrel's and the second quarrow's, so quarrow credentials on POST
  // /api/v1/collect, which needs sondrel, are refused.
  AuthLayer layer(AuthConfig{"s", "q"});
  Harness h;
  const auto service = h.wrapped(layer);
  const auto response = h.run(service, "POST", "/api/v1/collect?x=1", {{"Authorization", kQuarrow}});
  EXPECT_EQ(response.status, 401u);
  EXPECT_EQ(response.body, "Unauthorized");
  ASSERT_EQ(response.headers.all().size(), 1u);
  EXPECT_EQ(response.headers.all()[0].name, "WWW-Authenticate");
  EXPECT_EQ(response.headers.all()[0].value, "Basic realm=\"kestrum\"");
  EXPECT_EQ(h.inner_calls, 0);
  EXPECT_EQ(h.body.reads, 0);
}

TEST(AuthLayer, ForwardsAcceptedAndUncheckedRequestsUnchanged) {
  AuthLayer layer(AuthConfig{"s", "q"});
  Harness h;
  const auto service = h.wrapped(layer);
  // A lower-case header name still matches; the last two requests carry no credentials and go to
  // paths that need none.
  EXPECT_EQ(h.run(service, "POST", "/api/v1/collect?x=1", {{"authorization", kSondrel}}).body, "payload");
  EXPECT_EQ(h.run(service, "GET", "/api/v1/tags?type=client", {{"Authorization", kQuarrow}}).status, 200u);
  EXPECT_EQ(h.run(service, "HEAD", "/health").status, 200u);
  EXPECT_EQ(h.run(service, "GET", "/elsewhere").status, 200u);
  EXPECT_EQ(h.inner_calls, 4);
}

TEST(AuthLayer, OnlyTheFirstAuthorizationHeaderCounts) {
  AuthLayer layer(AuthConfig{std::nullopt, "q"});
  Harness h;
  const auto service = h.wrapped(layer);
  // The invalid header comes first, so the request fails even though the second header is right;
  // the reverse order below passes.
  EXPECT_EQ(
      h.run(service, "GET", "/api/v1/tags", {{"Authorization", "Basic bad"}, {"Authorization", kQuarrow}})
          .status,
      401u);
  EXPECT_EQ(
      h.run(service, "GET", "/api/v1/tags", {{"Authorization", kQuarrow}, {"Authorization", "Basic bad"}})
          .status,
      200u);
}

TEST(AuthLayer, SharesOneConfigurationAcrossServicesAndOutlivesTheLayer) {
  Harness h;
  http::Service service;
  {
    AuthLayer layer(AuthConfig{std::nullopt, "q"});
    // The layer is destroyed at the closing brace, so the requests below work only because the
    // wrapped services keep the configuration themselves.
    service = layer.layer()(h.wrapped(layer));  // two wraps, one config
  }
  EXPECT_EQ(h.run(service, "GET", "/api/v1/tags", {{"Authorization", kQuarrow}}).status, 200u);
  EXPECT_EQ(h.run(service, "GET", "/api/v1/tags").status, 401u);
}

}  // namespace
}  // namespace kestrum::auth
