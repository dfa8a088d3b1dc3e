/*
 * Each layer wraps its inner service in a shared_ptr once at assembly and returns a lambda that
 * starts a per-request coroutine holding that pointer. timed leans on the connection's
 * RequestDeadline: it starts the bound, runs the inner service through guarded so a cancellation
 * becomes a value, then asks stop() whether the bound ran out. traced swaps a nested span into the
 * request for the inner call and puts the caller's span back afterwards.
 */
#include "platform/http/middleware.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/http/status.hpp>
#include <exception>
#include <utility>

namespace kestrum::http {

namespace asio = boost::asio;
using InnerPtr = std::shared_ptr<const Service>;

namespace {

// Runs the inner service, turning a failure (a cancellation by the deadline among them) into a
// value.
struct Outcome {
  std::optional<Response> response;
  std::exception_ptr error;
};

// (No co_await inside a braced initializer: g++ 12 destroys such temporaries twice.)
Task<Outcome> guarded(InnerPtr inner, Request& req) {
  // Exactly one of response and error ends up set: the response when the inner service returns,
  // the exception when it throws.
  Outcome out;
  try {
    Response res = co_await (*inner)(req);
    out.response = std::move(res);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

// The limit rides on the serving connection's own deadline timer: no timer, spawn or parallel
// group per request. When it runs out the connection cancels what the request waits for; the
// inner service's answer, or failure, then gives way to the 503.
Task<Response> timed(InnerPtr inner, std::chrono::seconds d, Request& req) {
  RequestDeadline* const deadline = req.deadline;
  // Without a deadline no bound applies, and the inner service's exceptions reach the caller
  // directly.
  if (deadline == nullptr) co_return co_await (*inner)(req);
  deadline->start(d);
  Outcome done = co_await guarded(inner, req);
  // stop() is asked before the outcome is looked at. When the bound ran out, the inner answer or
  // failure is dropped for the 503, and the cancellation state is reset first so this coroutine's
  // later awaits are not aborted.
  if (deadline->stop()) {
    co_await asio::this_coro::reset_cancellation_state();
    co_return Response{503, {}, {}, {}};
  }
  // Only a failure that came while the bound had not run out is rethrown to the caller.
  if (done.error) std::rethrow_exception(done.error);
  co_return std::move(*done.response);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto d = std::chrono::steady_clock::now() - start;
  // The cast truncates: 1.9 ms is logged as 1.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Task<Response> traced(InnerPtr inner, std::shared_ptr<const std::string> target, Request& req) {
  const auto start = std::chrono::steady_clock::now();
  log::SpanPtr outer = req.span;
  req.span = log::make_span(log::Level::Debug, *target, "request",
                            {{"method", req.method()},
                             {"uri", req.target()},
                             {"version", req.version() == 10 ? "HTTP/1.0" : "HTTP/1.1"}},
                            outer);
  log::SpanPtr span = req.span;
  log::debug(*target, "started processing request", {}, span.get());
  Response res = co_await (*inner)(req);
  const auto ms = elapsed_ms(start);
  log::debug(*target, "finished processing request", {{"latency", ms}, {"status", res.status}}, span.get());
  // A 503 from a timeout layer nested inside is logged as "Status code: 503 Service Unavailable".
  if (res.status >= 500) {
    KESTRUM_LOG(log::Level::Error, *target, "response failed",
                {{"classification", fmt::format("Status code: {} {}", res.status,
                                                std::string_view(boost::beast::http::obsolete_reason(
                                                    boost::beast::http::int_to_status(res.status))))},
                 {"latency", ms}},
                span.get());
  }
  // Outer layers log under their own span again once the inner call has returned.
  req.span = std::move(outer);
  co_return res;
}

Task<Response> limited(InnerPtr inner, std::uint64_t limit, Request& req) {
  // Plain assignment, so the layer nearest the handler, which runs last, sets the value read_body
  // sees.
  req.body_limit = limit;
  co_return co_await (*inner)(req);
}

}  // namespace

Layer timeout_layer(std::chrono::seconds timeout) {
  return [timeout](Service inner) -> Service {
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p, timeout](Request& req) { return timed(p, timeout, req); };
  };
}

Layer trace_layer(std::string_view target) {
  auto t = std::make_shared<const std::string>(target);
  return [t](Service inner) -> Service {
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p, t](Request& req) { return traced(p, t, req); };
  };
}

Layer body_limit_layer(std::uint64_t limit) {
  return [limit](Service inner) -> Service {
    auto p = std::make_shared<const Service>(std::move(inner));
    return [p, limit](Request& req) { return limited(p, limit, req); };
  };
}

Response body_too_large_response() {
  return text_response(413, "Failed to buffer the request body: length limit exceeded");
}

}  // namespace kestrum::http
