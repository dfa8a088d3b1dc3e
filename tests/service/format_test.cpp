/*
 * Checks the service's JSON formatters against the stored record form and against fixed expected
 * texts. Records and change records serialize like the stored JSON with tag and sequence, and
 * change records add a delta key in sorted key order. Projection keeps only the chosen keys. Query
 * and changes answers carry metadata only when the buffer holds records, with count set to the
 * records returned. Status, tag listing and collect answers have fixed shapes, and combining two
 * tag listings lets Busy outrank a storage error.
 */
#include "service/format.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "models/record_json.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::service {
namespace {

using models::ClientStats;
using models::Record;
using models::ServerStats;

// Uptime is base, then each counter and then each gauge gets the next value up, base + 1, base + 2
// and so on, so no two fields share a value.
ClientStats client(std::int64_t ts, std::uint64_t base) {
  ClientStats c;
  c.timestamp = ts;
  c.event = models::EventKind::Stats;
  c.uptime_ms = base;
  std::uint64_t v = base;
  for (const auto& f : models::kClientCounters) c.*f.in_record = ++v;
  for (const auto& g : models::kClientGauges) c.*g.in_record = ++v;
  return c;
}

// Server records are marked final and carry counters only.
ServerStats server(std::int64_t ts, std::uint64_t base) {
  ServerStats s;
  s.timestamp = ts;
  s.event = models::EventKind::Final;
  s.uptime_ms = base;
  std::uint64_t v = base;
  for (const auto& f : models::kServerCounters) s.*f.in_record = ++v;
  return s;
}

// The expected stored form is the record with tag and sequence, serialized with sorted keys.
std::string stored(const auto& record, std::string_view tag, std::uint64_t seq) {
  return json::serialize_sorted(models::to_json_with_tag_and_sequence(record, tag, seq));
}

// Capacity 691200, sequences 40 to 41, the given buffer count, oldest time -1 ns and newest time
// 1'700'000'000'123456789 ns.
BufferMetadata meta(std::size_t count) {
  return {691200, 40, 41, count, -1, 1'700'000'000'123456789};
}

// Every distinct value in a field, so a swapped key shows.
TEST(FormatRecords, MatchesTheStoredFormOfBothRecordTypes) {
  const auto c = client(1'700'000'000'000000001, 1000);
  // A negative timestamp and an uptime near the top of uint64 check signed and large values.
  const auto s = server(-1, std::numeric_limits<std::uint64_t>::max() - 10);
  std::string out;
  append_records_json(out, serialize_records(std::vector<Record<ClientStats>>{{7, c}}, "A-b_1"));
  EXPECT_EQ(out, "[" + stored(c, "A-b_1", 7) + "]");
  out.clear();
  append_records_json(
      out, serialize_records(std::vector<Record<ServerStats>>{{0, s}, {18446744073709551615ull, s}}, "S"));
  EXPECT_EQ(out, "[" + stored(s, "S", 0) + "," + stored(s, "S", 18446744073709551615ull) + "]");
}

TEST(FormatRecords, ChangeRecordsCarryDeltaInKeyOrderAndProjectionKeepsChosenKeys) {
  const auto s = server(0, 5);
  auto list =
      serialize_change_records(std::vector<std::pair<Record<ServerStats>, std::uint64_t>>{{{3, s}, 42}}, "T");
  std::string out;
  append_records_json(out, list);
  const auto parsed = boost::json::parse(out).as_array().at(0).as_object();
  std::vector<std::string> keys;
  for (const auto& kv : parsed) keys.emplace_back(kv.key());
  // delta sorts among the record's own keys, between decode_error and event.
  EXPECT_EQ(keys, (std::vector<std::string>{"decode_error", "delta", "event", "invalid_key",
                                            "packets_received", "packets_sent", "recv_error", "send_error",
                                            "sequence", "tag", "timestamp", "uptime_ms"}));
  EXPECT_EQ(parsed.at("delta").to_number<std::uint64_t>(), 42u);

  // With delta allowed, the set is packets_sent plus tag, sequence, timestamp and delta.
  const auto set = resolve_fields(std::string_view("packets_sent"), SERVER_FIELDS, true);
  ASSERT_TRUE(set.ok());
  project_records(list, *set.value());
  out.clear();
  append_records_json(out, list);
  // Base 5 makes packets_sent, the second counter, 7, and timestamp 0 renders as the epoch.
  EXPECT_EQ(
      out,
      R"([{"delta":42,"packets_sent":7,"sequence":3,"tag":"T","timestamp":"1970-01-01T00:00:00.000000000Z"}])");
}

TEST(FormatQueryResult, Shapes) {
  const auto c = client(0, 1);
  std::vector<Record<ClientStats>> two{{40, c}, {41, c}};
  const std::string m2 = R"({"capacity":691200,"count":2,"max_sequence":41,"min_sequence":40,)"
                         R"("newest_timestamp":"2023-11-14T22:13:20.123456789Z",)"
                         R"("oldest_timestamp":"1969-12-31T23:59:59.999999999Z"})";
  // Two records give metadata with count 2 and both stored forms.
  EXPECT_EQ(format_query_result({QueryResult::Records{serialize_records(two, "X"), 2, meta(2)}}),
            "{\"metadata\":" + m2 + ",\"records\":[" + stored(c, "X", 40) + "," + stored(c, "X", 41) + "]}");
  // Zero records in an empty buffer give no metadata, only an empty list.
  EXPECT_EQ(format_query_result({QueryResult::Records{
                serialize_records(std::vector<Record<ClientStats>>{}, "X"), 0, meta(0)}}),
            R"({"records":[]})");
  const std::string m0 = R"({"capacity":691200,"count":0,"max_sequence":41,"min_sequence":40,)"
                         R"("newest_timestamp":"2023-11-14T22:13:20.123456789Z",)"
                         R"("oldest_timestamp":"1969-12-31T23:59:59.999999999Z"})";
  // The buffer holds 5 but none are returned, so metadata shows count 0.
  EXPECT_EQ(format_query_result({QueryResult::OutOfRange{meta(5)}}),
            "{\"metadata\":" + m0 + ",\"records\":[]}");
  EXPECT_EQ(format_query_result({QueryResult::NoMatches{meta(5)}}),
            "{\"metadata\":" + m0 + ",\"records\":[]}");
  // An unknown tag gives no metadata.
  EXPECT_EQ(format_query_result({QueryResult::NotFound{}}), R"({"records":[]})");
  // A buffer holding nothing: no timestamps at all.
  EXPECT_EQ(metadata_json(BufferMetadata{10, 0, 0, 0, 0, 0}, 0),
            R"({"capacity":10,"count":0,"max_sequence":0,"min_sequence":0})");
}

TEST(FormatChangesResult, EmptyBufferAndNoMatches) {
  auto empty = [] {
    return serialize_change_records(std::vector<std::pair<Record<ServerStats>, std::uint64_t>>{}, "T");
  };
  // A buffer count of 0 gives no metadata at all.
  EXPECT_EQ(format_changes_result({ChangesResult::Matches{empty(), 0, BufferMetadata{10, 0, 0, 0, 0, 0}}}),
            R"({"records":[]})");
  // A buffer count of 1 with no matches gives metadata with count 0, and zero timestamps print as
  // the epoch.
  EXPECT_EQ(
      format_changes_result({ChangesResult::Matches{empty(), 0, BufferMetadata{10, 0, 0, 1, 0, 0}}}),
      R"({"metadata":{"capacity":10,"count":0,"max_sequence":0,"min_sequence":0,)"
      R"("newest_timestamp":"1970-01-01T00:00:00.000000000Z","oldest_timestamp":"1970-01-01T00:00:00.000000000Z"},)"
      R"("records":[]})");
  EXPECT_EQ(format_changes_result({ChangesResult::NotFound{}}), R"({"records":[]})");
}

TEST(FormatOtherResults, TagsStatusCollect) {
  // Tags keep the order given, not sorted.
  EXPECT_EQ(format_list_tags({"b", "a"}, "client"), R"({"count":2,"tags":["b","a"],"type":"client"})");
  EXPECT_EQ(format_list_tags({}, "server"), R"({"count":0,"tags":[],"type":"server"})");
  // Each side of the combined listing has count and tags but no type.
  EXPECT_EQ(format_list_tags_both({"x"}, {}),
            R"({"client":{"count":1,"tags":["x"]},"server":{"count":0,"tags":[]}})");

  models::ServerStatsTotals totals{1, 2, 3, 4, 5, 18446744073709551615ull};
  StatusOutcome found{StatusOutcome::Found{totals, BufferMetadata{8, 0, 2, 3, 5, 6}}};
  // The tag's quote is escaped, and the status keys sort together with tag and type.
  EXPECT_EQ(
      format_status_result(found, "S\"1", "server"),
      R"({"metadata":{"capacity":8,"count":3,"max_sequence":2,"min_sequence":0,)"
      R"("newest_timestamp":"1970-01-01T00:00:00.000000006Z","oldest_timestamp":"1970-01-01T00:00:00.000000005Z"},)"
      R"("status":{"decode_error":4,"invalid_key":3,"packets_received":1,"packets_sent":2,"recv_error":5,)"
      R"("send_error":18446744073709551615,"tag":"S\"1","type":"server"}})");
  StatusOutcome empty{StatusOutcome::Found{totals, BufferMetadata{8, 0, 0, 0, 0, 0}}};
  // With buffer count 0 the answer is "{}", whatever the totals hold.
  EXPECT_EQ(format_status_result(empty, "S", "server"), "{}");
  EXPECT_EQ(format_status_result({StatusOutcome::NotFound{}}, "S", "server"), "{}");

  // Sequence 0 still prints as a number.
  EXPECT_EQ(format_collect_result({InsertOutcome::Inserted{0}}), R"({"sequence":0,"status":"ok"})");
  EXPECT_EQ(format_collect_result({InsertOutcome::Inserted{18446744073709551615ull}}),
            R"({"sequence":18446744073709551615,"status":"ok"})");
}

TEST(CombineListTags, BusyWinsOverFailure) {
  using L = ListTagsResult;
  const auto tags = [] { return L{L::Tags{{"a"}}}; };
  // Busy wins from either side, even against a storage error.
  EXPECT_TRUE(std::holds_alternative<AllTagsResult::Busy>(
      combine_list_tags_results({L::Busy{}}, {L::StorageError{}}).v));
  EXPECT_TRUE(std::holds_alternative<AllTagsResult::Busy>(
      combine_list_tags_results({L::StorageError{}}, {L::Busy{}}).v));
  EXPECT_TRUE(std::holds_alternative<AllTagsResult::Busy>(combine_list_tags_results(tags(), {L::Busy{}}).v));
  // A storage error on one side beats tags on the other.
  EXPECT_TRUE(std::holds_alternative<AllTagsResult::StorageError>(
      combine_list_tags_results({L::StorageError{}}, tags()).v));
  const auto both = combine_list_tags_results(tags(), {L::Tags{{"b", "c"}}});
  ASSERT_TRUE(std::holds_alternative<AllTagsResult::Tags>(both.v));
  // With both sides listed, the second argument becomes the server list.
  EXPECT_EQ(std::get<AllTagsResult::Tags>(both.v).server.size(), 2u);
}

}  // namespace
}  // namespace kestrum::service
