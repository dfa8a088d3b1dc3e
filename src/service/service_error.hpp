#pragma once
// The failure of a query as both front ends see it; a classified outcome is
// platform::Expected<T, ServiceError>. Plain values; not synchronised.
#include <cstdint>
#include <string>
#include <utility>

#include "platform/expected.hpp"

namespace kestrum::service {

struct ServiceError {
  enum class Kind : std::uint8_t { InvalidRequest, Overloaded, Internal };

  Kind kind = Kind::Internal;
  std::string message;                 // InvalidRequest and Overloaded
  std::uint64_t retry_after_secs = 0;  // Overloaded; 0 means no retry delay is announced

  static ServiceError invalid_request(std::string message) {
    return {Kind::InvalidRequest, std::move(message), 0};
  }
  static ServiceError overloaded(std::string message, std::uint64_t retry_after_secs) {
    return {Kind::Overloaded, std::move(message), retry_after_secs};
  }
  static ServiceError internal() { return {Kind::Internal, {}, 0}; }

  bool operator==(const ServiceError&) const = default;
};

inline constexpr const char* kServerOverloaded = "server overloaded";

}  // namespace kestrum::service
