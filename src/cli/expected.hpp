#pragma once
// A value or a message for the user: how configuration steps report failure without throwing.
// A plain value type; not synchronised.
#include <string>
#include <utility>
#include <variant>

namespace kestrum::cli {

// The failure half of Expected, so that Expected<std::string> stays unambiguous.
struct Failure {
  std::string message;
};

template <typename T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : v_(std::in_place_index<1>, std::move(failure.message)) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }

  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

}  // namespace kestrum::cli
