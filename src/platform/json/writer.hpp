#pragma once
// The one JSON writer: compact JSON text appended to a std::string, objects always with keys in
// ascending byte order. Fixed shapes are streamed member by member in their precomputed order
// (debug builds check that keys ascend); dynamic values are written sorted. Integers are written
// exactly, never through a double. A Writer is used by one thread at a time.
#include <boost/json/fwd.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::json {

// Streams JSON into `out`: begin_object/key/value/.../end_object. Commas and colons are placed
// by the writer; the caller emits object keys in ascending byte order. Cheap enough for the
// per-record hot path: its bookkeeping is a small fixed stack of flags (fixed shapes nest a few
// levels; dynamic values of any depth are written by write_sorted without it), and the key
// order is checked in debug builds only.
class Writer {
 public:
  // The rare envelope whose members have a fixed protocol order instead of sorted keys opens
  // with KeyOrder::AsWritten; its nested objects are sorted again.
  enum class KeyOrder : bool { Sorted, AsWritten };

  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object(KeyOrder order = KeyOrder::Sorted);
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool b);
  Writer& value(double d);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Writer& value(I n) {
    if constexpr (std::is_signed_v<I>) {
      return signed_value(static_cast<std::int64_t>(n));
    } else {
      return unsigned_value(static_cast<std::uint64_t>(n));
    }
  }
  // A dynamic value, its objects written with sorted keys.
  Writer& value(const boost::json::value& v);
  Writer& null();
  // Appends `json_text`, which must already be one complete JSON value, as the next value.
  Writer& raw(std::string_view json_text);

  // Shorthand for key(name).value(v).
  template <typename V>
  Writer& member(std::string_view name, const V& v) {
    key(name);
    return value(v);
  }

  std::string& buffer() noexcept { return out_; }

  // Deepest nesting of begin_object/begin_array.
  static constexpr std::size_t kMaxDepth = 32;

 private:
  Writer& signed_value(std::int64_t n);
  Writer& unsigned_value(std::uint64_t n);
  void before_value();
  void open(char c, KeyOrder order);
  void close(char c);

  // Per open container: whether a member was written, and whether its keys are sorted.
  static constexpr std::uint8_t kHasMembers = 1;
  static constexpr std::uint8_t kAsWritten = 2;

  std::string& out_;
  std::array<std::uint8_t, kMaxDepth> open_{};
  std::size_t depth_ = 0;
  bool after_key_ = false;
#ifndef NDEBUG
  std::vector<std::string> last_keys_;  // per open container, for the key-order check
#endif
};

// Appends the shortest text that reads back to `d`, always with a fraction or an exponent
// (5.0 -> "5.0", 1e2 -> "100.0", 1.5 -> "1.5", 1e20 -> "1e20"); not finite -> "null".
void append_double(std::string& out, double d);

// Appends `v` as compact JSON with every object's keys in ascending byte order.
void write_sorted(std::string& out, const boost::json::value& v);

// `v` as compact JSON with sorted keys.
std::string serialize_sorted(const boost::json::value& v);

}  // namespace kestrum::json
