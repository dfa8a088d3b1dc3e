#pragma once
// The one JSON writer: compact JSON text appended to a std::string, objects always with keys in
// ascending byte order. Fixed shapes are streamed member by member in their precomputed order
// (debug builds check that keys ascend); dynamic values are written sorted. Integers are written
// exactly, never through a double. A Writer is used by one thread at a time.
#include <boost/json/fwd.hpp>

#include <array>
#include <charconv>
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
  // A key known to need no escaping (the fixed ASCII names of a record's fields): written as
  // is, without the escaper's scan. Debug builds check the promise.
  Writer& plain_key(std::string_view name) {
    assert_plain(name);
    check_key(name);
    out_.push_back('"');
    out_.append(name);
    out_.append("\":", 2);
    return *this;
  }

  Writer& value(std::string_view text);
  // A string value known to need no escaping (fixed ASCII texts such as an event kind).
  Writer& plain_value(std::string_view text) {
    assert_plain(text);
    before_value();
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
    return *this;
  }
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool b);
  Writer& value(double d);
  template <std::integral I>
  requires(!std::same_as<I, bool>) Writer& value(I n) {
    before_value();
    // Exactly, never through a double.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
  }
  // A dynamic value, its objects written with sorted keys.
  Writer& value(const boost::json::value& v);
  Writer& null();
  // Appends `json_text`, which must already be one complete JSON value, as the next value.
  Writer& raw(std::string_view json_text) {
    before_value();
    out_.append(json_text);
    return *this;
  }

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
  // Inline: these run once per member on the per-record hot path.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ != 0) {
      std::uint8_t& top = open_[depth_ - 1];
      if (top & kHasMembers) out_.push_back(',');
      top |= kHasMembers;
    }
  }
  void check_key(std::string_view name) {
#ifndef NDEBUG
    check_key_order(name);
#endif
    before_value();
    after_key_ = true;
  }
  void check_key_order(std::string_view name);
  static void assert_plain([[maybe_unused]] std::string_view text) {
#ifndef NDEBUG
    check_plain(text);
#endif
  }
  static void check_plain(std::string_view text);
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
