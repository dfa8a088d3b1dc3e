#include "handlers/main_router.hpp"

#include <chrono>
#include <limits>

#include "platform/http/middleware.hpp"
#include "platform/http/router.hpp"
#include "platform/log/log.hpp"

namespace kestrum::handlers {

namespace {

// Start-up's target: the assembly's notices and the request-id layer's events are start-up's.
constexpr std::string_view kTarget = "kestrum";
// The trace layer's events are the HTTP layer's own, not start-up's.
constexpr std::string_view kTraceTarget = "kestrum::http";

}  // namespace

http::Service assemble_main_router(const MainRouterSettings& settings, std::vector<RouteSpec> routes,
                                   http::Layer auth, http::RequestIdCounter counter) {
  http::Router router;
  bool dump_skipped = false;
  for (auto& r : routes) {
    if (r.dump_only && !settings.dump) {
      dump_skipped = true;
      continue;
    }
    router.route(r.path, r.method, std::move(r.handler), r.body_limit);
  }
  if (dump_skipped) log::info(kTarget, "Dump endpoint disabled (set endpoints.dump=true to enable)");

  http::Service svc = http::apply_layers(
      router.build(), {http::body_limit_layer(kDefaultBodyLimit), http::trace_layer(kTraceTarget),
                       std::move(auth), http::RequestIdLayer(std::move(counter), std::string(kTarget))});
  if (settings.request_timeout_secs != 0) {
    log::debug(kTarget, "Request timeout enabled", {{"request_timeout_secs", settings.request_timeout_secs}});
    // Saturate before the value becomes a duration: u64 seconds overflow the clock's ticks.
    constexpr std::uint64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
    const auto secs = std::min(settings.request_timeout_secs, kMaxSecs);
    svc = http::timeout_layer(std::chrono::seconds(static_cast<std::int64_t>(secs)))(std::move(svc));
  } else {
    log::debug(kTarget, "Request timeout disabled (set to 0)");
  }
  return svc;
}

}  // namespace kestrum::handlers
