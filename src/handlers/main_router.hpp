#pragma once
// Assembly of the main listener's router: the REST route table and the fixed middleware stack
// (outermost first: time-out, request id, authentication, trace, body limit). Built once at
// start-up; the resulting service is immutable and shared by every connection.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/http/request_id.hpp"

namespace kestrum::handlers {

struct MainRouterSettings {
  bool dump = true;                         // endpoints.dump
  std::uint64_t series_max_tags = 4096;     // endpoints.series_max_tags
  std::uint64_t request_timeout_secs = 10;  // network.request_timeout_secs, 0 = no time-out
};

// One row of the route table. Rows are registered in table order; a path's methods are listed
// in Allow in the order of its rows.
struct RouteSpec {
  std::string path;
  std::string method;
  http::Service handler;
  std::optional<std::uint64_t> body_limit;  // overrides the router-wide 1024 bytes
  bool dump_only = false;                   // registered only while endpoints.dump is true
};

inline constexpr std::uint64_t kDefaultBodyLimit = 1024;

// series_max_tags * 112 + 1024, each step saturating at 2^64 - 1.
constexpr std::uint64_t series_body_limit(std::uint64_t series_max_tags) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kPerTag = 112;
  const std::uint64_t product = series_max_tags > kMax / kPerTag ? kMax : series_max_tags * kPerTag;
  return product > kMax - kDefaultBodyLimit ? kMax : product + kDefaultBodyLimit;
}

// Registers `routes` (skipping dump_only rows, with an INFO notice, when dump is off) and
// applies, innermost first: the 1024-byte body limit, the trace layer, `auth`, the request-id
// layer over `counter` and, when request_timeout_secs is not 0, the time-out layer.
http::Service assemble_main_router(const MainRouterSettings& settings, std::vector<RouteSpec> routes,
                                   http::Layer auth, http::RequestIdCounter counter);

}  // namespace kestrum::handlers
