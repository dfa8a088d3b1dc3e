/*
 * Exercises parse_sondrel_payload, which turns raw JSON text into either a Client or a Server
 * alternative inside ParsedPayload. It also exercises write_stored_json, which writes the parsed
 * record back as a key-sorted object together with its tag and a sequence number the caller
 * supplies. Successful parses are checked by exact output after a round trip. Failed parses are
 * checked by their exact message, which pins the order of the checks: JSON syntax, then tag, then
 * timestamp, then event, then schema matching. A final test only requires that hostile bytes end
 * in an error result.
 */
#include "models/ingest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "models/record_json.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::models {
namespace {

// A client payload as it arrives, with 19 members. It has no rtt_p50/p90/p95/p99 keys and no
// sequence key, so the stored form adds four zero percentiles and a caller-given sequence to reach
// 24 keys.
constexpr const char* kWillowHeron =
    R"({"tag":"WILLOW-HERON","event":"stats","timestamp":"2026-08-15T09:52:58.075463044Z",)"
    R"("uptime_ms":154182085,"sent":38875668,"received":38875666,"lost":2,"duplicated":0,"reordered":0,)"
    R"("too_high":0,"too_low":0,"rtt_min_ns":227447,"rtt_avg_ns":306330,"rtt_max_ns":490655,)"
    R"("icmp_host_unreachable":0,"icmp_network_unreachable":0,"icmp_port_unreachable":0,"send_error":0,)"
    R"("recv_error":0})";

// The server uptime and counters without braces or head, so server_payload and the rejection cases
// can append them after any tag/timestamp/event head. The values are all distinct, so a value
// written under the wrong key shows up in the expected output.
constexpr const char* kServerBody =
    R"("uptime_ms":5,"packets_received":10,"packets_sent":9,"invalid_key":1,"decode_error":0,"recv_error":2,)"
    R"("send_error":3)";

// A payload whose head (tag, timestamp, event members) is `head`, followed by the server fields.
std::string server_payload(const std::string& head) {
  // The head must not end with a comma, because one is inserted here before the body.
  return "{" + head + "," + kServerBody + "}";
}

TEST(Ingest, ClientExampleIsStoredInSortedTwentyFourKeyForm) {
  // The payload is accepted as a client record only because every key it carries belongs to the
  // client schema and the percentiles may be absent.
  const auto r = parse_sondrel_payload(kWillowHeron);
  ASSERT_TRUE(r) << r.error();
  const auto* client = std::get_if<ParsedPayload::Client>(&r.value().value);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->tag, "WILLOW-HERON");
  std::string out;
  json::Writer w(out);
  // The sequence 19676 comes from the caller and not from the payload, which has no sequence key
  // to parse.
  write_stored_json(w, client->record, client->tag, 19676);
  EXPECT_EQ(out,
            R"({"duplicated":0,"event":"stats","icmp_host_unreachable":0,"icmp_network_unreachable":0,)"
            R"("icmp_port_unreachable":0,"lost":2,"received":38875666,"recv_error":0,"reordered":0,)"
            R"("rtt_avg_ns":306330,"rtt_max_ns":490655,"rtt_min_ns":227447,"rtt_p50_ns":0,"rtt_p90_ns":0,)"
            R"("rtt_p95_ns":0,"rtt_p99_ns":0,"send_error":0,"sent":38875668,"sequence":19676,)"
            R"("tag":"WILLOW-HERON","timestamp":"2026-08-15T09:52:58.075463044Z","too_high":0,"too_low":0,)"
            R"("uptime_ms":154182085})");
}

TEST(Ingest, ServerPayloadIsStoredInElevenKeyForm) {
  // The timestamp has a +01:00 offset and one fractional digit. It is stored in UTC with nine
  // digits, so 10:52:39.5+01:00 becomes 09:52:39.500000000Z, as the expected text shows.
  const auto r = parse_sondrel_payload(
      server_payload(R"("tag":"HERON","timestamp":"2026-08-15T10:52:39.5+01:00","event":"final")"));
  ASSERT_TRUE(r) << r.error();
  const auto* server = std::get_if<ParsedPayload::Server>(&r.value().value);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->record.event, EventKind::Final);
  std::string out;
  json::Writer w(out);
  write_stored_json(w, server->record, server->tag, 0);
  EXPECT_EQ(out,
            R"({"decode_error":0,"event":"final","invalid_key":1,"packets_received":10,"packets_sent":9,)"
            R"("recv_error":2,"send_error":3,"sequence":0,"tag":"HERON",)"
            R"("timestamp":"2026-08-15T09:52:39.500000000Z","uptime_ms":5})");
}

// Each expected message names only the first check that fails, even when later fields are also
// bad.
TEST(Ingest, RejectionsReportTheFirstFailingCheck) {
  const std::string ok_head = R"("tag":"T1","timestamp":"2026-08-15T09:52:39Z","event":"stats")";
  std::string willow_plus_sequence = kWillowHeron;
  // Inserting before the final character places the new member just inside the closing brace.
  // sequence is not a member the client schema accepts, so the payload then matches neither
  // schema.
  willow_plus_sequence.insert(willow_plus_sequence.size() - 1, R"(,"sequence":19676)");
  std::string willow_plus_server_counter = kWillowHeron;
  // packets_sent belongs to the server schema, and mixing it into a client payload makes both
  // schemas refuse it.
  willow_plus_server_counter.insert(willow_plus_server_counter.size() - 1, R"(,"packets_sent":1)");
  struct Case {
    std::string payload;
    std::string error;
  };
  // A non-string tag or timestamp (5, null) is reported as missing rather than mistyped. The cases
  // with an invalid tag or timestamp next to an event of "x" show that those checks come before
  // the event check. A timestamp whose syntax is valid but lies outside the nanosecond range, and
  // a counter of 1.5, both surface only as a schema mismatch that quotes the tag and event.
  const Case cases[] = {
      {"", "payload is not valid JSON: EOF while parsing a value at line 1 column 0"},
      {"[]", "payload is not valid JSON: invalid type: sequence, expected a map at line 1 column 1"},
      {"null", "payload is not valid JSON: invalid type: null, expected a map at line 1 column 4"},
      {R"({"tag":"a"} x)", "payload is not valid JSON: trailing characters at line 1 column 13"},
      {"{tag:1}", "payload is not valid JSON: key must be a string at line 1 column 2"},
      {std::string(1000, '['), "payload is not valid JSON: recursion limit exceeded at line 1 column 129"},
      {"{}", "missing required field: tag"},
      {R"({"tag":5})", "missing required field: tag"},
      {R"({"tag":null,"timestamp":"x"})", "missing required field: tag"},
      {R"({"tag":""})", "tag must not be empty"},
      {R"({"tag":"a b"})", "tag contains invalid character: ' '"},
      {R"({"tag":"\u00e9"})", "tag contains invalid character: '\xc3\xa9'"},
      {"{\"tag\":\"" + std::string(65, 'a') + "\"}", "tag must be at most 64 characters, got 65"},
      {R"({"tag":"bad tag","event":"x"})", "tag contains invalid character: ' '"},  // tag before the rest
      {R"({"tag":"T1"})", "missing required field: timestamp"},
      {R"({"tag":"T1","timestamp":5,"event":"stats"})", "missing required field: timestamp"},
      {R"({"tag":"T1","timestamp":"2026-08-15T09:52:39"})",
       "timestamp is not valid RFC 3339: '2026-08-15T09:52:39'"},
      {R"({"tag":"T1","timestamp":"2026-02-30T00:00:00Z","event":"x"})",
       "timestamp is not valid RFC 3339: '2026-02-30T00:00:00Z'"},
      {R"({"tag":"T1","timestamp":"2026-08-15T09:52:39Z"})", "missing required field: event"},
      {R"({"tag":"T1","timestamp":"2026-08-15T09:52:39Z","event":true})", "missing required field: event"},
      {R"({"tag":"T1","timestamp":"2026-08-15T09:52:39Z","event":"Stats"})",
       "event must be 'stats' or 'final', got 'Stats'"},
      {"{" + ok_head + "}", "payload matched neither client nor server schema (tag='T1', event='stats')"},
      {"{" + ok_head + R"(,"uptime_ms":1})",
       "payload matched neither client nor server schema (tag='T1', event='stats')"},
      {willow_plus_sequence,
       "payload matched neither client nor server schema (tag='WILLOW-HERON', event='stats')"},
      {willow_plus_server_counter,
       "payload matched neither client nor server schema (tag='WILLOW-HERON', event='stats')"},
      {server_payload(R"("tag":"T1","timestamp":"2300-01-01T00:00:00Z","event":"final")"),
       "payload matched neither client nor server schema (tag='T1', event='final')"},
      {"{" + ok_head + "," + kServerBody + R"(,"decode_error":1.5})",
       "payload matched neither client nor server schema (tag='T1', event='stats')"},
  };
  // ASSERT_FALSE stops the loop at the first payload that unexpectedly parses, so r.error() is
  // never read from a success.
  for (const auto& c : cases) {
    const auto r = parse_sondrel_payload(c.payload);
    ASSERT_FALSE(r) << c.payload;
    EXPECT_EQ(r.error(), c.error) << c.payload;
  }
}

TEST(Ingest, RepeatedTagKeepsTheLastValue) {
  std::string payload = kWillowHeron;
  // Inserting just after the opening brace puts a second tag before the original one. The later
  // value, WILLOW-HERON, is the one kept.
  payload.insert(1, R"("tag":"first",)");
  const auto r = parse_sondrel_payload(payload);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<ParsedPayload::Client>(r.value().value).tag, "WILLOW-HERON");
}

TEST(Ingest, HostileInputEndsInAMessage) {
  // Whatever the bytes, the parser answers; none of these may crash or hang.
  const std::string inputs[] = {
      std::string(200'000, '{'),
      std::string("{\"tag\":\"\xff\"}"),
      std::string("{\"tag\":\"a\0\"}", 12),
      "{\"tag\":\"T\",\"timestamp\":\"" + std::string(100'000, '9') + "\"}",
      "{\"tag\":\"" + std::string(1'000'000, 'x') + "\"}",
  };
  for (const auto& in : inputs) EXPECT_FALSE(parse_sondrel_payload(in));
}

}  // namespace
}  // namespace kestrum::models
