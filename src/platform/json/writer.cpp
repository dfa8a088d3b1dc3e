/*
 * Implements the streaming Writer and the free functions for sorted output. The Writer keeps one
 * flag byte per open container in open_, indexed by depth_, plus after_key_. before_value uses
 * these to place commas and to let a value follow its key without one. open and close push and pop
 * that stack, and debug builds keep last_keys_ in step to assert that keys ascend. Dynamic
 * boost::json values go through write_sorted, which recurses and sorts each object's members.
 * Doubles go through append_double, which turns to_chars scientific text into positional or
 * exponent form.
 */
#include "platform/json/writer.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/json/escape.hpp"

namespace kestrum::json {

void Writer::open(char c, KeyOrder order) {
  before_value();
  assert(depth_ < kMaxDepth);
  out_.push_back(c);
  // The new container starts without kHasMembers, so its first member gets no comma. Arrays pass
  // Sorted, but since they take no keys that bit is never read for them.
  open_[depth_++] = order == KeyOrder::AsWritten ? kAsWritten : 0;
#ifndef NDEBUG
  last_keys_.emplace_back();
#endif
}

void Writer::close(char c) {
  // Closing right after a key is refused because it would leave the key without a value.
  assert(depth_ != 0 && !after_key_);
  --depth_;
#ifndef NDEBUG
  last_keys_.pop_back();
#endif
  out_.push_back(c);
}

Writer& Writer::begin_object(KeyOrder order) {
  open('{', order);
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[', KeyOrder::Sorted);
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

void Writer::check_plain(std::string_view text) {
  assert(std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }));
}

void Writer::check_key_order(std::string_view name) {
#ifndef NDEBUG
  assert(!after_key_ && depth_ != 0);
  // Every object this system writes has its keys in ascending byte order.
  const std::uint8_t top = open_[depth_ - 1];
  // Runs before before_value marks the container, so the first key of a container is never
  // compared. Strict less-than also rejects a repeated key.
  assert((top & kAsWritten) || !(top & kHasMembers) || std::string_view(last_keys_.back()) < name);
  last_keys_.back().assign(name);
#endif
}

Writer& Writer::key(std::string_view name) {
  check_key(name);
  append_quoted(out_, name);
  out_.push_back(':');
  return *this;
}

Writer& Writer::value(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::value(double d) {
  before_value();
  append_double(out_, d);
  return *this;
}

namespace {

// Integers exactly, never through a double.
template <typename I>
void append_integer(std::string& out, I n) {
  // 24 bytes hold any 64-bit integer: at most 20 digits, or 19 digits and a sign.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

}  // namespace

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::value(const boost::json::value& v) {
  before_value();
  write_sorted(out_, v);
  return *this;
}

// Zero and non-finite values are handled first. The rest is laid out from the digits and exponent
// of the shortest scientific form.
void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out.append("null");
    return;
  }
  // Zero cannot take the layout below, which needs a leading nonzero digit. signbit keeps negative
  // zero as "-0.0".
  if (d == 0) {
    out.append(std::signbit(d) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07", then laid out.
  char sci[40];
  // With no precision given, to_chars picks the shortest digits that read back to the same double,
  // e.g. 1234.5 -> "1.2345e+03".
  const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(r.ptr - sci));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  // A shortest round-trip double has at most 17 significant digits, so 20 bytes suffice.
  char digits[20];
  std::size_t len = 0;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits[len++] = c;
  }
  int exp = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  // "+03" becomes 3 after the '+' is removed; "-07" becomes -7.
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  const int n = static_cast<int>(len);
  // Traces: 1234.5 gives digits "12345" and point 4, so "1234.5". 1e2 gives "1" and point 3, so
  // "100.0". 0.001 gives point -2, so "0.001". 1e-6 gives point -5, which falls to the exponent
  // form "1e-6". 1e20 gives point 21, so "1e20".
  const int point = exp + 1;  // digits before the decimal point in positional form
  const std::string_view ds(digits, len);
  // The value is a whole number of at most 16 digits: zeros are padded, and ".0" marks it as a
  // double.
  if (point >= n && point <= 16) {
    out.append(ds);
    out.append(static_cast<std::size_t>(point - n), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(ds.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(ds.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(ds);
  } else {
    // One digit before the point, then an exponent with no '+' and no leading zeros, e.g.
    // "1.2345e-7".
    out.push_back(ds[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(ds.substr(1));
    }
    out.push_back('e');
    char eb[8];
    const auto er = std::to_chars(eb, eb + sizeof eb, point - 1);
    out.append(eb, er.ptr);
  }
}

// Recurses through arrays and objects with no depth limit of its own. Scalars are written the same
// way as through the Writer.
void write_sorted(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(v.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
      append_integer(out, v.get_int64());
      return;
    case boost::json::kind::uint64:
      append_integer(out, v.get_uint64());
      return;
    case boost::json::kind::double_:
      append_double(out, v.get_double());
      return;
    case boost::json::kind::string:
      append_quoted(out, v.get_string());
      return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_sorted(out, item);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Pointers into obj avoid copying members. They stay valid while `v` is alive and unchanged.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      // std::string_view compares bytes as unsigned char: ascending byte order.
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->key() < b->key(); });
      out.push_back('{');
      bool first = true;
      for (const auto* kv : members) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, kv->key());
        out.push_back(':');
        write_sorted(out, kv->value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string serialize_sorted(const boost::json::value& v) {
  std::string out;
  write_sorted(out, v);
  return out;
}

}  // namespace kestrum::json
