#pragma once
// Expected<T, E>: a value or a failure. How every check, parser, query and body read of kestrum
// reports failure without throwing. E defaults to Failure, a message meant for whoever asked;
// the service's classified failures and the HTTP layer's ready answers use their own types.
// Plain value type; not synchronised.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrum::platform {

// The default failure: a message. A type of its own, so that Expected<std::string> stays
// unambiguous.
struct Failure {
  std::string message;
};

template <typename T, typename E = Failure>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  bool has_value() const noexcept { return ok(); }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }

  // The failure; for the default Failure, its message, which is what callers pass on.
  const auto& error() const& {
    if constexpr (std::is_same_v<E, Failure>) {
      return std::get<1>(v_).message;
    } else {
      return std::get<1>(v_);
    }
  }
  E&& error() && requires(!std::is_same_v<E, Failure>) { return std::get<1>(std::move(v_)); }
  const E& failure() const& { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// The value of a check that yields nothing on success.
struct Unit {};
inline Expected<Unit> passed() {
  return Unit{};
}

}  // namespace kestrum::platform
