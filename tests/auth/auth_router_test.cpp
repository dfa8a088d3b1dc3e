// The authentication layer wrapped around a router: a request that needs credentials is judged
// before the router can answer 404 or 405.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "auth/auth_layer.hpp"
#include "platform/http/router.hpp"

namespace kestrum::auth {
namespace {

// Each route answers 200 with its name, so any other status came from the auth layer or the
// router.
http::Service handler(std::string name) {
  return [name](http::Request&) -> http::Task<http::Response> { co_return http::text_response(200, name); };
}

http::Service guarded_router(AuthConfig config) {
  http::Router router;
  router.route("/health", "GET", handler("health"));
  router.route("/api/v1/collect", "POST", handler("collect"));
  router.route("/api/v1/tags", "GET", handler("tags"));
  return AuthLayer(std::move(config)).apply(router.build());
}

// Adds an Authorization header only when one is given; each call gets its own io_context, run to
// completion before the future is read.
http::Response run(const http::Service& service, std::string method, std::string target,
                   std::optional<std::string> authorization = std::nullopt) {
  http::HeaderList headers;
  if (authorization) headers.add("Authorization", *authorization);
  http::Request request(std::move(method), std::move(target), 11, std::move(headers));
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, service(request), boost::asio::use_future);
  io.run();
  return future.get();
}

constexpr const char* kQuarrow = "Basic cXVhcnJvdzpx";  // quarrow:q

TEST(AuthAroundRouter, CredentialsAreJudgedBeforeNotFoundAndWrongMethod) {
  struct Case {
    const char* name;
    AuthConfig config;
    const char* method;
    const char* target;
    std::optional<std::string> authorization;
    unsigned status;
  };
  // Only the quarrow secret is set, so POST /api/v1/collect is unchecked while other paths under
  // /api/v1 need quarrow.
  const AuthConfig quarrow_only{std::nullopt, "q"};
  // A default AuthConfig sets no secret, so nothing is checked and the router alone decides the
  // status.
  const AuthConfig open{};
  // /api/v10 is not below /api/v1/, so it reaches the router unchecked and gets 404 even without
  // credentials.
  const std::vector<Case> cases = {
      {"wrong method on collect", quarrow_only, "GET", "/api/v1/collect", std::nullopt, 401},
      {"wrong method, credentials", quarrow_only, "GET", "/api/v1/collect", kQuarrow, 405},
      {"unknown path below the API", quarrow_only, "GET", "/api/v1/nothing", std::nullopt, 401},
      {"the API root with a slash", quarrow_only, "GET", "/api/v1/", std::nullopt, 401},
      {"unknown path, credentials", quarrow_only, "GET", "/api/v1/nothing", kQuarrow, 404},
      {"collect open while its secret is unset", quarrow_only, "POST", "/api/v1/collect", std::nullopt, 200},
      {"health open", quarrow_only, "HEAD", "/health", std::nullopt, 200},
      {"lookalike path", quarrow_only, "GET", "/api/v10", std::nullopt, 404},
      {"no client secrets", open, "GET", "/api/v1/tags?type=client", std::nullopt, 200},
      {"no client secrets, unknown path", open, "GET", "/api/v1/nothing", std::nullopt, 404},
  };
  for (const auto& c : cases) {
    // A fresh service is built per case because the configuration differs between rows.
    const auto service = guarded_router(c.config);
    EXPECT_EQ(run(service, c.method, c.target, c.authorization).status, c.status) << c.name;
  }
}

}  // namespace
}  // namespace kestrum::auth
