#pragma once
// A value or a message meant for the sender: what the validators, time conversions and the
// ingest parser of this folder return. Plain value type; not synchronised.
#include <string>
#include <utility>
#include <variant>

namespace kestrum::models {

// The failure half of `Result`: a message reported to the sender unchanged.
struct Message {
  std::string text;
};

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Message message) : v_(std::in_place_index<1>, std::move(message)) {}  // NOLINT

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Message> v_;
};

// For checks that yield nothing on success.
struct Valid {};
using Status = Result<Valid>;

}  // namespace kestrum::models
