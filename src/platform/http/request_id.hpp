#pragma once
// Request identifiers: a process-wide counter seeded from the wall clock, and the layer that
// gives every request the next 40-bit value as 10 lowercase hex digits in "X-Request-ID".
// The counter is one atomic shared by all connections; everything else is per request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/http.hpp"

namespace kestrum::http {

using RequestIdCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

// Milliseconds since the Unix epoch, low 40 bits; 0 for a time before the epoch.
std::uint64_t request_id_seed(std::chrono::system_clock::time_point now);

// A new counter seeded with request_id_seed(now).
RequestIdCounter make_request_id_counter(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The low 40 bits of `value` as exactly 10 lowercase hex digits.
std::string format_request_id(std::uint64_t value);

// Wraps a service: takes the next identifier, opens the DEBUG span "request" (req), logs
// "Request started" (method, path) and "Request completed" (status), and sets X-Request-ID on
// the response, replacing any value the inner service set. Client-sent ids are ignored.
class RequestIdLayer {
 public:
  explicit RequestIdLayer(RequestIdCounter counter, std::string log_target = "kestrum");
  Service operator()(Service inner) const;

 private:
  RequestIdCounter counter_;
  std::string target_;
};

}  // namespace kestrum::http
