#pragma once
// JSON forms of the record and totals types: the plain form, the stored-record form (with
// `tag` and `sequence`, timestamp as RFC 3339 text) and the totals form, each streamed straight
// into a json::Writer in precomputed sorted key order or built as a dynamic value; and the
// strict record readers used by ingest. Stateless, thread-safe.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "models/records.hpp"
#include "platform/expected.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::models {

// Plain form: one member per field; `timestamp` as a signed integer, `event` as its text.
void write_plain_json(json::Writer& w, const ClientStats& r);
void write_plain_json(json::Writer& w, const ServerStats& r);
boost::json::value to_json(const ClientStats& r);
boost::json::value to_json(const ServerStats& r);

// Stored-record form: the plain form with `timestamp` as RFC 3339 text, plus `tag` and
// `sequence` (24 keys for a client record, 11 for a server record).
void write_stored_json(json::Writer& w, const ClientStats& r, std::string_view tag, std::uint64_t sequence);
void write_stored_json(json::Writer& w, const ServerStats& r, std::string_view tag, std::uint64_t sequence);
// The same without `sequence`.
boost::json::value to_json_with_tag(const ClientStats& r, std::string_view tag);
boost::json::value to_json_with_tag(const ServerStats& r, std::string_view tag);
boost::json::value to_json_with_tag_and_sequence(const ClientStats& r, std::string_view tag,
                                                 std::uint64_t sequence);
boost::json::value to_json_with_tag_and_sequence(const ServerStats& r, std::string_view tag,
                                                 std::uint64_t sequence);

// A record list's writer: the stored-record form restricted to the keys `keep` accepts (all when
// it is empty), plus "delta" when `with_delta`; the key selection and the quoted tag are worked
// out once per list, then each record is written straight to the buffer in sorted key order.
// Immutable after construction.
template <typename R>
class RecordListWriter {
 public:
  RecordListWriter(std::string_view tag, bool with_delta, const std::function<bool(std::string_view)>& keep);
  void write(json::Writer& w, const R& r, std::uint64_t sequence, std::uint64_t delta) const;

 private:
  std::string quoted_tag_;
  std::uint32_t mask_ = 0;  // bit i: the i-th key of the sorted stored form (with "delta")
};

// A text member written beside the counters of a totals object (the status answer's "tag" and
// "type").
struct TextMember {
  std::string_view key;
  std::string_view value;
};

// Totals form: the counter keys of the type, merged in order with `extra` (sorted by key; no
// key a counter name).
void write_totals_json(json::Writer& w, const ClientStatsTotals& t, std::span<const TextMember> extra = {});
void write_totals_json(json::Writer& w, const ServerStatsTotals& t, std::span<const TextMember> extra = {});
boost::json::value totals_to_json(const ClientStatsTotals& t);
boost::json::value totals_to_json(const ServerStatsTotals& t);

// The strict readers: every key must be a field of the type, every field present (a client's
// four percentile gauges default to 0), `timestamp` an RFC 3339 string in the i64 nanosecond
// range, `event` "stats" or "final", every other field an integer 0..2^64-1. A whole record or
// a message; the messages are for diagnostics, ingest reports its own.
platform::Expected<ClientStats> read_client_stats(const boost::json::object& obj);
platform::Expected<ServerStats> read_server_stats(const boost::json::object& obj);

// The timestamp reader of both record types: a JSON string converted by rfc3339_to_nanos.
platform::Expected<std::int64_t> deserialize_timestamp(const boost::json::value& v);

}  // namespace kestrum::models
