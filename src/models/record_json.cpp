/*
 * Maps the two record types and their totals to and from JSON through tables of Field entries, one
 * per key, each saying how that key's value is read or written. Compile-time sorted copies of
 * these tables fix the plain, stored and totals key orders, so the writers emit sorted keys
 * without sorting at run time. Streaming writers walk a sorted table under a 32-bit mask, one bit
 * per table index, and builders insert the same members into a boost::json::object in the same
 * order. Readers match each key of an object against the declared table, mark it in a seen mask,
 * and afterwards check for required fields that were left out.
 */
#include "models/record_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>

#include "models/rfc3339.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/parse.hpp"

namespace kestrum::models {
namespace {

// How a key's value is produced or read; only Unsigned goes through the member pointer, and the
// others take the record's timestamp or event, or a value passed in by the caller.
enum class Kind : std::uint8_t { Unsigned, Timestamp, Event, Tag, Sequence, Delta };

template <typename R>
struct Field {
  std::string_view name;
  Kind kind;
  // Left null for every kind but Unsigned, and it is dereferenced only in the Unsigned cases.
  std::uint64_t R::*member = nullptr;
  bool defaults_to_zero = false;  // may be left out of a payload
};

// Fields in declaration order.
constexpr std::array<Field<ClientStats>, 22> kClientFields{{
    {"timestamp", Kind::Timestamp},
    {"event", Kind::Event},
    {"uptime_ms", Kind::Unsigned, &ClientStats::uptime_ms},
    {"sent", Kind::Unsigned, &ClientStats::sent},
    {"received", Kind::Unsigned, &ClientStats::received},
    {"rtt_avg_ns", Kind::Unsigned, &ClientStats::rtt_avg_ns},
    {"rtt_min_ns", Kind::Unsigned, &ClientStats::rtt_min_ns},
    {"rtt_max_ns", Kind::Unsigned, &ClientStats::rtt_max_ns},
    {"rtt_p50_ns", Kind::Unsigned, &ClientStats::rtt_p50_ns, true},
    {"rtt_p90_ns", Kind::Unsigned, &ClientStats::rtt_p90_ns, true},
    {"rtt_p95_ns", Kind::Unsigned, &ClientStats::rtt_p95_ns, true},
    {"rtt_p99_ns", Kind::Unsigned, &ClientStats::rtt_p99_ns, true},
    {"lost", Kind::Unsigned, &ClientStats::lost},
    {"reordered", Kind::Unsigned, &ClientStats::reordered},
    {"duplicated", Kind::Unsigned, &ClientStats::duplicated},
    {"too_low", Kind::Unsigned, &ClientStats::too_low},
    {"too_high", Kind::Unsigned, &ClientStats::too_high},
    {"send_error", Kind::Unsigned, &ClientStats::send_error},
    {"recv_error", Kind::Unsigned, &ClientStats::recv_error},
    {"icmp_port_unreachable", Kind::Unsigned, &ClientStats::icmp_port_unreachable},
    {"icmp_host_unreachable", Kind::Unsigned, &ClientStats::icmp_host_unreachable},
    {"icmp_network_unreachable", Kind::Unsigned, &ClientStats::icmp_network_unreachable},
}};

// The server table lists recv_error before send_error, matching ServerStats, while the sorted
// copies put them in name order.
constexpr std::array<Field<ServerStats>, 9> kServerFields{{
    {"timestamp", Kind::Timestamp},
    {"event", Kind::Event},
    {"uptime_ms", Kind::Unsigned, &ServerStats::uptime_ms},
    {"packets_received", Kind::Unsigned, &ServerStats::packets_received},
    {"packets_sent", Kind::Unsigned, &ServerStats::packets_sent},
    {"invalid_key", Kind::Unsigned, &ServerStats::invalid_key},
    {"decode_error", Kind::Unsigned, &ServerStats::decode_error},
    {"recv_error", Kind::Unsigned, &ServerStats::recv_error},
    {"send_error", Kind::Unsigned, &ServerStats::send_error},
}};

// Any R other than ClientStats gets the server table, so only the two record types may be used
// here.
template <typename R>
constexpr const auto& declared_fields() {
  if constexpr (std::is_same_v<R, ClientStats>) {
    return kClientFields;
  } else {
    return kServerFields;
  }
}

// Takes the array by value and sorts the copy with constexpr std::sort by byte-wise string_view
// comparison. Names in each table are distinct, so the result does not depend on sort stability.
template <typename T, std::size_t N>
constexpr std::array<T, N> sorted_by_name(std::array<T, N> a) {
  std::sort(a.begin(), a.end(), [](const T& x, const T& y) { return x.name < y.name; });
  return a;
}

template <typename R>
constexpr auto plain_order = sorted_by_name(declared_fields<R>());

// The stored form's keys plus "delta" (written only by record lists that carry deltas).
template <typename R>
constexpr auto stored_order = [] {
  constexpr auto& d = declared_fields<R>();
  // Three extra slots for the tag, sequence and delta entries, which carry no member pointer: 22 +
  // 3 = 25 for a client, 9 + 3 = 12 for a server.
  std::array<Field<R>, d.size() + 3> a{};
  std::copy(d.begin(), d.end(), a.begin());
  a[d.size()] = {"tag", Kind::Tag};
  a[d.size() + 1] = {"sequence", Kind::Sequence};
  a[d.size() + 2] = {"delta", Kind::Delta};
  return sorted_by_name(a);
}();

// The counter tables sorted by name, so totals keys come out in the same alphabetical order as the
// record keys.
template <typename R>
constexpr auto totals_order = sorted_by_name(counters_of<R>());

static_assert(stored_order<ClientStats>.size() == 25 && stored_order<ServerStats>.size() == 12);
// Each index of a sorted table gets one bit of a uint32_t mask, so no table may exceed 32 entries.
static_assert(stored_order<ClientStats>.size() <= 32, "a key selection is a 32-bit mask");

template <typename R, std::size_t N>
constexpr std::uint32_t mask_without(const std::array<Field<R>, N>& fields, Kind left_out) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].kind != left_out) mask |= std::uint32_t{1} << i;
  }
  return mask;
}

// Writes the members of `fields` picked by `mask` (bit i: fields[i]) for `r`; `quoted_tag` (the
// tag already written as a JSON string), `sequence` and `delta` fill their kinds, and
// `text_timestamp` chooses RFC 3339 text over the integer.
template <typename R, std::size_t N>
void write_members(json::Writer& w, const R& r, const std::array<Field<R>, N>& fields, std::uint32_t mask,
                   bool text_timestamp, std::string_view quoted_tag, std::uint64_t sequence,
                   std::uint64_t delta) {
  w.begin_object();
  // `left &= left - 1` clears the lowest set bit, and countr_zero picks its index, so members come
  // out in ascending index order, which is sorted key order. A mask of 0b101 writes fields[0],
  // then fields[2].
  for (std::uint32_t left = mask; left != 0; left &= left - 1) {
    const Field<R>& f = fields[static_cast<std::size_t>(std::countr_zero(left))];
    w.plain_key(f.name);
    switch (f.kind) {
      case Kind::Unsigned:
        w.value(r.*f.member);
        break;
      case Kind::Timestamp:
        if (text_timestamp) {
          // The text needs no escaping: quote it in place instead of allocating.
          char text[kRfc3339Length + 2];
          text[0] = '"';
          format_rfc3339(text + 1, r.timestamp);
          text[kRfc3339Length + 1] = '"';
          w.raw(std::string_view(text, sizeof text));
        } else {
          w.value(r.timestamp);
        }
        break;
      case Kind::Event:
        w.plain_value(event_kind_text(r.event));
        break;
      case Kind::Tag:
        // The caller quoted and escaped the tag once per call or per list, so it goes out
        // unchanged.
        w.raw(quoted_tag);
        break;
      case Kind::Sequence:
        w.value(sequence);
        break;
      case Kind::Delta:
        w.value(delta);
        break;
    }
  }
  w.end_object();
}

template <typename R, std::size_t N>
void write_all_members(json::Writer& w, const R& r, const std::array<Field<R>, N>& fields,
                       bool text_timestamp, std::string_view tag, std::uint64_t sequence) {
  // The Delta bit is always cleared here, so the 0 passed as delta is never written. With a plain
  // table there are no Tag or Sequence entries, so the empty tag and zero sequence go unused.
  const std::string quoted = json::quote(tag);
  write_members(w, r, fields, mask_without(fields, Kind::Delta), text_timestamp, quoted, sequence, 0);
}

// Builds the same members as a dynamic object, inserted in sorted order.
template <typename R, std::size_t N>
boost::json::value build_members(const R& r, const std::array<Field<R>, N>& fields, bool text_timestamp,
                                 std::string_view tag, std::uint64_t sequence, bool with_sequence) {
  // Reserves N, the table size, even though Sequence or Delta entries may be skipped. A
  // boost::json::object keeps insertion order, so walking the sorted table serializes the keys
  // sorted.
  boost::json::object obj;
  obj.reserve(N);
  for (const auto& f : fields) {
    switch (f.kind) {
      case Kind::Unsigned:
        obj.emplace(f.name, r.*f.member);
        break;
      case Kind::Timestamp:
        if (text_timestamp) {
          obj.emplace(f.name, nanos_to_rfc3339(r.timestamp));
        } else {
          obj.emplace(f.name, r.timestamp);
        }
        break;
      case Kind::Event:
        obj.emplace(f.name, event_kind_text(r.event));
        break;
      case Kind::Tag:
        obj.emplace(f.name, tag);
        break;
      case Kind::Sequence:
        // Only the to_json_with_tag_and_sequence path passes with_sequence, so to_json_with_tag
        // leaves the key out even though the table has it.
        if (with_sequence) obj.emplace(f.name, sequence);
        break;
      case Kind::Delta:
        break;
    }
  }
  return obj;
}

// The counters in key order, merged with the text members of `extra` (sorted by key).
template <typename T>
void write_totals(json::Writer& w, const T& t, const auto& order, std::span<const TextMember> extra) {
  // Merges two sorted runs, putting each extra member before the first counter whose name is
  // greater. For client totals with extras "tag" and "type", "tag" goes between "sent" and
  // "too_high", and "type" sorts after "too_low", so the loop after the counters writes it.
  w.begin_object();
  auto more = extra.begin();
  for (const auto& c : order) {
    for (; more != extra.end() && more->key < c.name; ++more) w.member(more->key, more->value);
    w.plain_key(c.name).value(t.*c.in_totals);
  }
  for (; more != extra.end(); ++more) w.member(more->key, more->value);
  w.end_object();
}

template <typename T>
boost::json::value build_totals(const T& t, const auto& order) {
  boost::json::object obj;
  obj.reserve(order.size());
  for (const auto& c : order) obj.emplace(c.name, t.*c.in_totals);
  return obj;
}

// Boost.JSON stores a non-negative integer that fits int64 as int64 and only larger ones as
// uint64, so both cases are accepted. A negative int64 such as -1 is refused.
platform::Expected<std::uint64_t> read_unsigned(const boost::json::value& v) {
  // Only JSON integers: numbers with a fraction or an exponent, and integers beyond 64 bits,
  // arrive as doubles and are refused.
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return platform::Failure{fmt::format("invalid type: {}, expected u64", json::describe_unexpected(v))};
}

template <typename R>
platform::Expected<R> read_record(const boost::json::object& obj) {
  constexpr auto& fields = declared_fields<R>();
  static_assert(fields.size() <= 32);
  std::uint32_t seen = 0;
  // Value-initialized, so a field allowed to be left out stays 0 when its key is absent.
  R r{};
  for (const auto& kv : obj) {
    const auto it =
        std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.name == kv.key(); });
    // Fails on the first unknown key in the object's iteration order, before any missing-field
    // check.
    if (it == fields.end())
      return platform::Failure{fmt::format("unknown field `{}`", std::string_view(kv.key()))};
    seen |= std::uint32_t{1} << (it - fields.begin());
    const boost::json::value& v = kv.value();
    switch (it->kind) {
      case Kind::Timestamp: {
        auto ts = deserialize_timestamp(v);
        if (!ts) return platform::Failure{ts.error()};
        r.timestamp = ts.value();
        break;
      }
      case Kind::Event: {
        if (!v.is_string()) {
          return platform::Failure{
              fmt::format("invalid type: {}, expected a string", json::describe_unexpected(v))};
        }
        const std::string_view text = v.get_string();
        const auto kind = event_kind_from_text(text);
        if (!kind)
          return platform::Failure{
              fmt::format("invalid event kind: '{}' (expected 'stats' or 'final')", text)};
        r.event = *kind;
        break;
      }
      case Kind::Unsigned: {
        auto n = read_unsigned(v);
        if (!n) return platform::Failure{n.error()};
        r.*(it->member) = n.value();
        break;
      }
      case Kind::Tag:
      case Kind::Sequence:
      case Kind::Delta:
        break;  // not fields of a record
    }
  }
  // Runs only after every key was read. It reports the first missing required field in declaration
  // order: a client payload without "sent" and "lost" fails with "missing field `sent`".
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!(seen & (std::uint32_t{1} << i)) && !fields[i].defaults_to_zero) {
      return platform::Failure{fmt::format("missing field `{}`", fields[i].name)};
    }
  }
  return r;
}

}  // namespace

void write_plain_json(json::Writer& w, const ClientStats& r) {
  // plain_order has no Tag or Sequence entries, so the empty tag and zero sequence are never
  // written.
  write_all_members(w, r, plain_order<ClientStats>, false, {}, 0);
}
void write_plain_json(json::Writer& w, const ServerStats& r) {
  write_all_members(w, r, plain_order<ServerStats>, false, {}, 0);
}

boost::json::value to_json(const ClientStats& r) {
  return build_members(r, plain_order<ClientStats>, false, {}, 0, false);
}
boost::json::value to_json(const ServerStats& r) {
  return build_members(r, plain_order<ServerStats>, false, {}, 0, false);
}

void write_stored_json(json::Writer& w, const ClientStats& r, std::string_view tag, std::uint64_t sequence) {
  write_all_members(w, r, stored_order<ClientStats>, true, tag, sequence);
}
void write_stored_json(json::Writer& w, const ServerStats& r, std::string_view tag, std::uint64_t sequence) {
  write_all_members(w, r, stored_order<ServerStats>, true, tag, sequence);
}

boost::json::value to_json_with_tag(const ClientStats& r, std::string_view tag) {
  return build_members(r, stored_order<ClientStats>, true, tag, 0, false);
}
boost::json::value to_json_with_tag(const ServerStats& r, std::string_view tag) {
  return build_members(r, stored_order<ServerStats>, true, tag, 0, false);
}
boost::json::value to_json_with_tag_and_sequence(const ClientStats& r, std::string_view tag,
                                                 std::uint64_t sequence) {
  return build_members(r, stored_order<ClientStats>, true, tag, sequence, true);
}
boost::json::value to_json_with_tag_and_sequence(const ServerStats& r, std::string_view tag,
                                                 std::uint64_t sequence) {
  return build_members(r, stored_order<ServerStats>, true, tag, sequence, true);
}

void write_totals_json(json::Writer& w, const ClientStatsTotals& t, std::span<const TextMember> extra) {
  write_totals(w, t, totals_order<ClientStats>, extra);
}
void write_totals_json(json::Writer& w, const ServerStatsTotals& t, std::span<const TextMember> extra) {
  write_totals(w, t, totals_order<ServerStats>, extra);
}

template <typename R>
RecordListWriter<R>::RecordListWriter(std::string_view tag, bool with_delta,
                                      const std::function<bool(std::string_view)>& keep)
    : quoted_tag_(json::quote(tag)) {
  // Bit i refers to index i of the sorted stored form. An empty `keep` accepts every key, `keep`
  // is also asked about "tag", "sequence" and "delta", and "delta" is dropped beforehand unless
  // `with_delta` is set. For example, with_delta false and a `keep` accepting only "timestamp"
  // leaves a single bit set.
  constexpr auto& fields = stored_order<R>;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == Kind::Delta && !with_delta) continue;
    if (keep && !keep(fields[i].name)) continue;
    mask_ |= std::uint32_t{1} << i;
  }
}

template <typename R>
void RecordListWriter<R>::write(json::Writer& w, const R& r, std::uint64_t sequence,
                                std::uint64_t delta) const {
  // `delta` reaches the output only when the constructor set the Delta bit, and likewise
  // `sequence` only when its bit is set.
  write_members(w, r, stored_order<R>, mask_, true, quoted_tag_, sequence, delta);
}

// The member definitions live in this file, so these explicit instantiations are what other
// translation units link against for the two record types.
template class RecordListWriter<ClientStats>;
template class RecordListWriter<ServerStats>;
boost::json::value totals_to_json(const ClientStatsTotals& t) {
  return build_totals(t, totals_order<ClientStats>);
}
boost::json::value totals_to_json(const ServerStatsTotals& t) {
  return build_totals(t, totals_order<ServerStats>);
}

platform::Expected<ClientStats> read_client_stats(const boost::json::object& obj) {
  return read_record<ClientStats>(obj);
}
platform::Expected<ServerStats> read_server_stats(const boost::json::object& obj) {
  return read_record<ServerStats>(obj);
}

platform::Expected<std::int64_t> deserialize_timestamp(const boost::json::value& v) {
  // Anything but a JSON string is refused with its type named; the text itself is left to
  // rfc3339_to_nanos.
  if (!v.is_string())
    return platform::Failure{
        fmt::format("invalid type: {}, expected a string", json::describe_unexpected(v))};
  return rfc3339_to_nanos(v.get_string());
}

}  // namespace kestrum::models
