#pragma once
// Routing by raw path and method. Routes are registered up front; build() freezes them into a
// service that answers unknown paths 404, wrong methods 405 with Allow, and HEAD on GET routes.
// Not thread-safe while registering; the built service is immutable and shared freely.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace kestrum::http {

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Registers `handler` for `method` ("GET", "POST", ...) on `pattern`. The pattern is matched
  // against the raw request path byte for byte; a segment written `{name}` matches one
  // non-empty segment, available to the handler as req.param("name"). A GET route also answers
  // HEAD. `body_limit`, when given, overrides the router-wide limit for this method's requests.
  Router& route(std::string_view pattern, std::string_view method, Service handler,
                std::optional<std::uint64_t> body_limit = std::nullopt);

  // The routing service. Paths are tried in registration order. The router is left empty.
  Service build();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Applies layers innermost first: apply(svc, {a, b}) == b(a(svc)).
Service apply_layers(Service svc, std::initializer_list<Layer> layers);

}  // namespace kestrum::http
