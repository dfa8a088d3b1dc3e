#pragma once
// The failure of a query as both front ends see it, and the "value or failure" shape every
// classifier returns. Plain values; not synchronised.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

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

// A classified outcome: the success value or a ServiceError.
template <typename T>
class Classified {
 public:
  Classified(T value) : v_(std::in_place_index<0>, std::move(value)) {}             // NOLINT
  Classified(ServiceError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ServiceError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ServiceError> v_;
};

}  // namespace kestrum::service
