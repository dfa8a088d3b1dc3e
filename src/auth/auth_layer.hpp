#pragma once
// The authentication layer of the main router and the shared 401 answer.
#include <memory>

#include "auth/auth_config.hpp"
#include "platform/http/http.hpp"

namespace kestrum::auth {

// Wraps services so that each request is checked by method and raw path before it reaches
// them (see required_credentials). Holds only the shared, never-changing settings, so the
// layer and every service made from it may be used from any thread.
class AuthLayer {
 public:
  explicit AuthLayer(AuthConfig config);

  // A service that forwards a request to `inner` when it needs no credentials or presents
  // the right ones, and otherwise answers 401 without calling `inner` or reading the body.
  http::Service apply(http::Service inner) const;

  // The layer in the form the router assembly takes.
  http::Layer layer() const;

  const AuthConfig& config() const noexcept { return *config_; }

 private:
  std::shared_ptr<const AuthConfig> config_;
};

// 401, one header WWW-Authenticate: Basic realm="kestrum", body "Unauthorized", no
// Content-Type. Given by this layer and by the MCP listener's gate alike.
http::Response unauthorized_response();

}  // namespace kestrum::auth
