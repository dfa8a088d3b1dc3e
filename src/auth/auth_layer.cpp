/*
 * Puts a credential check in front of an HTTP service: apply shares the config and the inner
 * service through shared pointers captured by the returned service, and each call runs
 * call_checked, which answers 401 with a Basic challenge when authorize_request refuses and
 * otherwise awaits the inner service.
 */
#include "auth/auth_layer.hpp"

#include "auth/auth_rule.hpp"

namespace kestrum::auth {
namespace {

// Takes its state by value so the coroutine frame owns it, whatever happens to the caller.
http::Task<http::Response> call_checked(std::shared_ptr<const AuthConfig> config,
                                        std::shared_ptr<const http::Service> inner, http::Request& request) {
  if (!authorize_request(*config, request.method(), request.path(), request.header("Authorization"))) {
    co_return unauthorized_response();
  }
  co_return co_await (*inner)(request);
}

}  // namespace

AuthLayer::AuthLayer(AuthConfig config) : config_(std::make_shared<const AuthConfig>(std::move(config))) {}

http::Service AuthLayer::apply(http::Service inner) const {
  auto shared_inner = std::make_shared<const http::Service>(std::move(inner));
  return [config = config_, inner = std::move(shared_inner)](http::Request& request) {
    return call_checked(config, inner, request);
  };
}

http::Layer AuthLayer::layer() const {
  // The layer is captured by copy, and every copy shares config_, so each service it builds reads
  // the same settings.
  return [self = *this](http::Service inner) { return self.apply(std::move(inner)); };
}

http::Response unauthorized_response() {
  auto response = http::make_response(401, "Unauthorized");
  response.headers.add("WWW-Authenticate", "Basic realm=\"kestrum\"");
  return response;
}

}  // namespace kestrum::auth
