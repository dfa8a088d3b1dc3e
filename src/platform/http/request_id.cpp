/*
 * Request ids come from one shared atomic counter seeded with wall-clock milliseconds. Each
 * wrapped request takes the next value with a relaxed increment, formats it, opens a span tagged
 * with it and stamps it on the response after the inner service returns.
 */
#include "platform/http/request_id.hpp"

#include <fmt/format.h>

namespace kestrum::http {

namespace {

// Equals 2^40 - 1; masked ids wrap after 2^40 values and always fit ten hex digits, since 16^10 =
// 2^40.
constexpr std::uint64_t kIdMask = (std::uint64_t{1} << 40) - 1;

struct Shared {
  RequestIdCounter counter;
  std::string target;
  Service inner;
};

Task<Response> with_request_id(std::shared_ptr<const Shared> s, Request& req) {
  // Relaxed order is enough because each fetch_add yields a distinct value whatever the ordering;
  // nothing else is synchronised through the counter.
  const std::string id = format_request_id(s->counter->fetch_add(1, std::memory_order_relaxed));
  req.span = log::make_span(log::Level::Debug, s->target, "request", {{"req", id}}, req.span);
  log::debug(s->target, "Request started", {{"method", req.method()}, {"path", req.path()}}, req.span.get());
  log::SpanPtr span = req.span;
  Response res = co_await s->inner(req);
  log::debug(s->target, "Request completed", {{"status", static_cast<std::uint16_t>(res.status)}},
             span.get());
  res.headers.set("X-Request-ID", id);
  co_return res;
}

}  // namespace

std::uint64_t request_id_seed(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<std::uint64_t>(ms) & kIdMask;
}

RequestIdCounter make_request_id_counter(std::chrono::system_clock::time_point now) {
  return std::make_shared<std::atomic<std::uint64_t>>(request_id_seed(now));
}

std::string format_request_id(std::uint64_t value) {
  // 255 formats as "00000000ff", and 2^40 masks to 0 and formats as "0000000000".
  return fmt::format("{:010x}", value & kIdMask);
}

RequestIdLayer::RequestIdLayer(RequestIdCounter counter, std::string log_target)
    : counter_(std::move(counter)), target_(std::move(log_target)) {}

Service RequestIdLayer::operator()(Service inner) const {
  auto s = std::make_shared<const Shared>(Shared{counter_, target_, std::move(inner)});
  return [s](Request& req) { return with_request_id(s, req); };
}

}  // namespace kestrum::http
