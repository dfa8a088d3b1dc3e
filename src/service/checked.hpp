#pragma once
// A value or a failure text meant for the caller: what every argument check and every query
// operation of the service returns. Plain value type; not synchronised.
#include <string>
#include <utility>
#include <variant>

namespace kestrum::service {

// The failure half of `Checked`: a message shown to the caller unchanged.
struct Failure {
  std::string message;
};

template <typename T>
class Checked {
 public:
  Checked(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit by design
  Checked(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Failure> v_;
};

// For checks that yield nothing on success.
struct Unit {};
using CheckedVoid = Checked<Unit>;
inline CheckedVoid passed() {
  return Unit{};
}

}  // namespace kestrum::service
