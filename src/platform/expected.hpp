#pragma once
// Expected<T>: a value or a message meant for whoever asked. How every check, parser and query
// of kestrum reports failure without throwing. Plain value type; not synchronised.
#include <string>
#include <utility>
#include <variant>

namespace kestrum::platform {

// The failure half of Expected, so that Expected<std::string> stays unambiguous.
struct Failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit by design
  Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Failure failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

// For checks that yield nothing on success.
struct Unit {};
using Status = Expected<Unit>;
inline Status passed() { return Unit{}; }

}  // namespace kestrum::platform
