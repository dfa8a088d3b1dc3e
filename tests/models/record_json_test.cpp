/*
 * Checks the JSON forms of ClientStats, ServerStats and their totals. The streamed writers are
 * compared with the boost::json builders serialized through json::serialize_sorted, and the
 * readers read_client_stats and read_server_stats are tested along with debug_text. The stored
 * form adds tag and sequence and writes the timestamp as RFC 3339 text. The plain form keeps the
 * timestamp as a signed integer. Both readers refuse any key outside their own schema, and the
 * client reader makes only the percentiles optional.
 */
#include "models/record_json.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <string>

#include "models/debug_text.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::models {
namespace {

// Streams one record through write_stored_json into a fresh string, so each call yields only that
// record's text.
std::string stored(const auto& r, std::string_view tag, std::uint64_t seq) {
  std::string out;
  json::Writer w(out);
  write_stored_json(w, r, tag, seq);
  return out;
}

std::string plain(const auto& r) {
  std::string out;
  json::Writer w(out);
  write_plain_json(w, r);
  return out;
}

// A client record with every field distinct, to catch a member written under the wrong key.
ClientStats numbered_client() {
  ClientStats c;
  // Zero nanoseconds formats as the epoch itself in the stored form.
  c.timestamp = 0;
  c.event = EventKind::Final;
  c.uptime_ms = 1;
  c.sent = 2;
  c.received = 3;
  c.rtt_avg_ns = 4;
  c.rtt_min_ns = 5;
  c.rtt_max_ns = 6;
  c.rtt_p50_ns = 7;
  c.rtt_p90_ns = 8;
  c.rtt_p95_ns = 9;
  c.rtt_p99_ns = 10;
  c.lost = 11;
  c.reordered = 12;
  c.duplicated = 13;
  c.too_low = 14;
  c.too_high = 15;
  c.send_error = 16;
  c.recv_error = 17;
  c.icmp_port_unreachable = 18;
  c.icmp_host_unreachable = 19;
  c.icmp_network_unreachable = 20;
  return c;
}

ServerStats numbered_server() {
  ServerStats s;
  // One nanosecond before the epoch exercises negative formatting, which must borrow a whole
  // second: it prints as ...23:59:59.999999999Z.
  s.timestamp = -1;
  s.event = EventKind::Stats;
  s.uptime_ms = 1;
  s.packets_received = 2;
  s.packets_sent = 3;
  s.invalid_key = 4;
  s.decode_error = 5;
  s.recv_error = 6;
  // The largest uint64 checks that counters are written in full, with no sign and no rounding.
  s.send_error = 18446744073709551615ull;
  return s;
}

TEST(RecordJson, StoredFormsHaveTheirKeysSortedWithEveryValueInPlace) {
  EXPECT_EQ(
      stored(numbered_client(), "A", 0),
      R"({"duplicated":13,"event":"final","icmp_host_unreachable":19,"icmp_network_unreachable":20,)"
      R"("icmp_port_unreachable":18,"lost":11,"received":3,"recv_error":17,"reordered":12,"rtt_avg_ns":4,)"
      R"("rtt_max_ns":6,"rtt_min_ns":5,"rtt_p50_ns":7,"rtt_p90_ns":8,"rtt_p95_ns":9,"rtt_p99_ns":10,)"
      R"("send_error":16,"sent":2,"sequence":0,"tag":"A","timestamp":"1970-01-01T00:00:00.000000000Z",)"
      R"("too_high":15,"too_low":14,"uptime_ms":1})");
  // The maximum uint64 is also passed as the sequence, so the sequence takes the same full
  // unsigned path as the counters.
  EXPECT_EQ(
      stored(numbered_server(), "srv_1", 18446744073709551615ull),
      R"({"decode_error":5,"event":"stats","invalid_key":4,"packets_received":2,"packets_sent":3,)"
      R"("recv_error":6,"send_error":18446744073709551615,"sequence":18446744073709551615,"tag":"srv_1",)"
      R"("timestamp":"1969-12-31T23:59:59.999999999Z","uptime_ms":1})");
}

TEST(RecordJson, DynamicFormsAgreeWithTheStreamedOnes) {
  const ClientStats c = numbered_client();
  const ServerStats s = numbered_server();
  // The builders' output is sorted here but the writers' output is not, so these equalities only
  // hold if the streamed writers already emit keys in sorted order.
  EXPECT_EQ(json::serialize_sorted(to_json_with_tag_and_sequence(c, "A", 7)), stored(c, "A", 7));
  EXPECT_EQ(json::serialize_sorted(to_json_with_tag_and_sequence(s, "B", 9)), stored(s, "B", 9));
  EXPECT_EQ(json::serialize_sorted(to_json(c)), plain(c));
  EXPECT_EQ(json::serialize_sorted(to_json(s)), plain(s));

  const auto with_tag = to_json_with_tag(s, "B").as_object();
  // The nine plain server fields plus tag give 10 keys.
  EXPECT_EQ(with_tag.size(), 10u);
  EXPECT_FALSE(with_tag.contains("sequence"));
  EXPECT_EQ(with_tag.at("tag").as_string(), "B");
  // The client has 22 plain fields, plus tag and sequence, for 24 keys. The server has 9 + 2 = 11.
  EXPECT_EQ(to_json_with_tag_and_sequence(c, "A", 0).as_object().size(), 24u);
  EXPECT_EQ(to_json_with_tag_and_sequence(s, "A", 0).as_object().size(), 11u);
}

TEST(RecordJson, PlainFormKeepsTheTimestampAsSignedInteger) {
  EXPECT_EQ(plain(numbered_server()),
            R"({"decode_error":5,"event":"stats","invalid_key":4,"packets_received":2,"packets_sent":3,)"
            R"("recv_error":6,"send_error":18446744073709551615,"timestamp":-1,"uptime_ms":1})");
  const auto v = to_json(numbered_client()).as_object();
  // 22 keys: every client field, and no tag or sequence.
  EXPECT_EQ(v.size(), 22u);
  EXPECT_EQ(v.at("timestamp").as_int64(), 0);
}

// Totals carry only cumulative counters: no timestamp, event, uptime or rtt fields. That leaves 12
// client keys and 6 server keys.
TEST(RecordJson, TotalsFormsHaveExactlyTheCounterKeys) {
  ClientStatsTotals ct;
  ct.sent = 1;
  ct.icmp_network_unreachable = 18446744073709551615ull;
  std::string out;
  json::Writer w(out);
  write_totals_json(w, ct);
  EXPECT_EQ(out,
            R"({"duplicated":0,"icmp_host_unreachable":0,"icmp_network_unreachable":18446744073709551615,)"
            R"("icmp_port_unreachable":0,"lost":0,"received":0,"recv_error":0,"reordered":0,"send_error":0,)"
            R"("sent":1,"too_high":0,"too_low":0})");
  // The builder and the writer must agree even with a value at the top of the uint64 range.
  EXPECT_EQ(json::serialize_sorted(totals_to_json(ct)), out);

  ServerStatsTotals st;
  st.recv_error = 2;
  const std::string expected =
      R"({"decode_error":0,"invalid_key":0,"packets_received":0,"packets_sent":0,"recv_error":2,"send_error":0})";
  EXPECT_EQ(json::serialize_sorted(totals_to_json(st)), expected);
  std::string sout;
  json::Writer sw(sout);
  write_totals_json(sw, st);
  EXPECT_EQ(sout, expected);
}

// The client body leaves out the percentiles, tag and sequence, so each test can decide which of
// them to add.
constexpr const char* kClientBody =
    R"("timestamp":"2026-08-15T09:52:58.075463044Z","event":"stats","uptime_ms":1,"sent":2,"received":3,)"
    R"("rtt_avg_ns":4,"rtt_min_ns":5,"rtt_max_ns":6,"lost":11,"reordered":12,"duplicated":13,"too_low":14,)"
    R"("too_high":15,"send_error":16,"recv_error":17,"icmp_port_unreachable":18,"icmp_host_unreachable":19,)"
    R"("icmp_network_unreachable":20)";

// extra is spliced in after the last member, so any non-empty extra must start with a comma.
boost::json::object client_payload(std::string_view extra) {
  return boost::json::parse("{" + std::string(kClientBody) + std::string(extra) + "}").as_object();
}

TEST(RecordJson, ClientReaderDefaultsOnlyThePercentiles) {
  const auto r = read_client_stats(client_payload(""));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r.value().rtt_p50_ns, 0u);
  EXPECT_EQ(r.value().rtt_p99_ns, 0u);
  EXPECT_EQ(r.value().icmp_network_unreachable, 20u);
  // The body's RFC 3339 timestamp is converted to signed nanoseconds since the epoch in UTC.
  EXPECT_EQ(r.value().timestamp, 1'786'787'578'075'463'044);
  const auto p =
      read_client_stats(client_payload(R"(,"rtt_p50_ns":7,"rtt_p90_ns":8,"rtt_p95_ns":9,"rtt_p99_ns":10)"));
  ASSERT_TRUE(p) << p.error();
  ClientStats expected = numbered_client();
  expected.timestamp = 1'786'787'578'075'463'044;
  expected.event = EventKind::Stats;
  // With the percentiles present, every field equals numbered_client except timestamp and event,
  // which come from the body text.
  EXPECT_EQ(p.value(), expected);
}

TEST(RecordJson, ClientReaderRefusesBadValuesAndForeignKeys) {
  // The readers refuse null, fractions, negatives, exponents, and even 1.0, which holds a whole
  // number. They also refuse quoted numbers and 2^64, one past the uint64 maximum. Foreign keys
  // are refused too: a server counter, sequence, tag, and a key that differs from a client key
  // only in case.
  const char* bad_extras[] = {
      R"(,"rtt_p90_ns":null)",
      R"(,"rtt_p90_ns":1.5)",
      R"(,"rtt_p90_ns":-1)",
      R"(,"rtt_p90_ns":1e3)",
      R"(,"rtt_p90_ns":1.0)",
      R"(,"rtt_p90_ns":"5")",
      R"(,"rtt_p90_ns":18446744073709551616)",
      R"(,"rtt_p90_ns":true)",
      R"(,"rtt_p90_ns":[])",
      R"(,"rtt_p90_ns":{})",
      R"(,"packets_sent":1)",
      R"(,"sequence":1)",
      R"(,"tag":"A")",
      R"(,"Sent":1)",
  };
  for (const char* extra : bad_extras) EXPECT_FALSE(read_client_stats(client_payload(extra))) << extra;
  // Unlike 2^64 in the list above, the exact uint64 maximum and zero are inside the accepted
  // range.
  EXPECT_TRUE(read_client_stats(client_payload(R"(,"rtt_p90_ns":18446744073709551615)")));
  EXPECT_TRUE(read_client_stats(client_payload(R"(,"rtt_p90_ns":0)")));

  // Replacing a required member's value.
  auto obj = client_payload("");
  obj["lost"] = nullptr;
  EXPECT_FALSE(read_client_stats(obj));
  obj = client_payload("");
  obj.erase("lost");
  EXPECT_FALSE(read_client_stats(obj));
  obj = client_payload("");
  // The reader wants RFC 3339 text, so an integer timestamp is refused even though the plain
  // writer emits one.
  obj["timestamp"] = 0;
  EXPECT_FALSE(read_client_stats(obj));
  obj = client_payload("");
  // Syntax alone is not enough: an instant outside the int64 nanosecond range fails too.
  obj["timestamp"] = "2300-01-01T00:00:00Z";
  EXPECT_FALSE(read_client_stats(obj));
  obj = client_payload("");
  obj["event"] = "Final";
  const auto r = read_client_stats(obj);
  ASSERT_FALSE(r);
  // Event matching is case-sensitive, and the message quotes the value as written.
  EXPECT_EQ(r.error(), "invalid event kind: 'Final' (expected 'stats' or 'final')");
}

TEST(RecordJson, ServerReaderNeedsExactlyItsFields) {
  const std::string body =
      R"("timestamp":"1969-12-31T23:59:59.999999999Z","event":"final","uptime_ms":1,"packets_received":2,)"
      R"("packets_sent":3,"invalid_key":4,"decode_error":5,"recv_error":6,"send_error":18446744073709551615)";
  const auto r = read_server_stats(boost::json::parse("{" + body + "}").as_object());
  ASSERT_TRUE(r) << r.error();
  ServerStats expected = numbered_server();
  expected.event = EventKind::Final;
  EXPECT_EQ(r.value(), expected);
  // One client key added to a valid server body is enough to refuse it. The next two lines show
  // that neither reader accepts the other's schema.
  EXPECT_FALSE(read_server_stats(boost::json::parse("{" + body + R"(,"lost":1})").as_object()));
  EXPECT_FALSE(read_server_stats(client_payload("")));
  EXPECT_FALSE(read_client_stats(boost::json::parse("{" + body + "}").as_object()));
}

TEST(RecordJson, DebugTextListsFieldsInDeclarationOrder) {
  // debug_text follows declaration order rather than sorted order, and prints the timestamp as the
  // raw signed integer.
  EXPECT_EQ(debug_text(Record<ServerStats>{3, numbered_server()}),
            "Record { sequence: 3, data: ServerStats { timestamp: -1, event: Stats, uptime_ms: 1, "
            "packets_received: 2, packets_sent: 3, invalid_key: 4, decode_error: 5, recv_error: 6, "
            "send_error: 18446744073709551615 } }");
  const std::string c = debug_text(numbered_client());
  EXPECT_TRUE(
      c.starts_with("ClientStats { timestamp: 0, event: Final, uptime_ms: 1, sent: 2, received: 3, "
                    "rtt_avg_ns: 4, rtt_min_ns: 5,"))
      << c;
  // Only the two ends are compared, so this check is independent of how the middle of the client
  // line is laid out.
  EXPECT_TRUE(c.ends_with("icmp_host_unreachable: 19, icmp_network_unreachable: 20 }")) << c;
}

}  // namespace
}  // namespace kestrum::models
