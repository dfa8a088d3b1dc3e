// The overview query against a real store: argument order, row shapes, order and filters.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "service/fleet.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using testing::client_payload;
using testing::LiveStore;
using testing::server_payload;

// The fields follow get_overview's argument order, so a braced list fills them by position. For
// example, {"client", {}, {}, {}, "2027-01-01T00:00:00Z"} sets only type and from.
struct OverviewArgs {
  std::string type;
  OptText tag, tag_contains, samples, from, to;
};

// Runs get_overview on the store and passes the reply through classify_overview. A refusal comes
// back as "error: " plus its message, and an accepted answer as its whole text, so every check
// compares one string.
std::string overview(LiveStore& store, const OverviewArgs& a) {
  auto result = store.svc().classify_overview(
      store.run(store.svc().get_overview(a.type, a.tag, a.tag_contains, a.samples, a.from, a.to)));
  if (!result.ok()) return "error: " + result.error().message;
  return whole_text(*result.value());
}

TEST(Overview, ArgumentsAreCheckedInOrderBeforeAnyStoreTraffic) {
  LiveStore store;
  // Where a case holds two faults, only the one checked first is reported. {"all", {}, {}, "0"}
  // has both a bad type and a bad samples value, yet only the type is named. The type is matched
  // case-sensitively, so "Client" fails. An empty samples string counts as not a positive integer.
  const struct {
    OverviewArgs args;
    std::string message;
  } cases[] = {
      {{"Client"}, "invalid type 'Client': must be 'client', 'server', or 'both'"},
      {{""}, "invalid type '': must be 'client', 'server', or 'both'"},
      {{"all", {}, {}, "0"}, "invalid type 'all': must be 'client', 'server', or 'both'"},
      {{"server", {}, {}, ""}, "samples must be a positive integer"},
      {{"client", {}, {}, "5", "2026-08-15T10:00:00Z"}, "samples cannot be combined with from or to"},
      {{"both", {}, {}, {}, "2026-08-15T10:00:09Z", "2026-08-15T10:00:00Z"}, "from is after to"},
  };
  // Streaming the type names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(overview(store, c.args), "error: " + c.message) << c.args.type;
}

// An empty store still answers all three keys: count is 0, and evicted and rows are empty arrays.
// A tag filter that matches nothing gives the same answer.
TEST(Overview, EmptyStoreAnswersAllThreeKeys) {
  LiveStore store;
  EXPECT_EQ(overview(store, {"client"}), R"({"count":0,"evicted":[],"rows":[]})");
  EXPECT_EQ(overview(store, {"both", "X"}), R"({"count":0,"evicted":[],"rows":[]})");
}

TEST(Overview, ClientRowCarriesWindowTotalsTimesAndGauges) {
  LiveStore store;
  // The third argument sets lost to 0, 1 and 2 on posts one second apart. The window over three
  // samples therefore has 2 intervals and a lost total of 2.
  for (int n = 0; n < 3; ++n) store.post(client_payload("A-B", n, n));
  EXPECT_EQ(overview(store, {"client"}),
            R"({"count":1,"evicted":[],"rows":[{"counters":{"duplicated":0,"icmp_host_unreachable":0,)"
            R"("icmp_network_unreachable":0,"icmp_port_unreachable":0,"lost":2,"received":20,"recv_error":0,)"
            R"("reordered":0,"send_error":0,"sent":20,"too_high":0,"too_low":0},)"
            R"("earliest_timestamp":"2026-08-15T10:00:00.000000000Z","intervals":2,)"
            R"("latest_timestamp":"2026-08-15T10:00:02.000000000Z","restarts":0,"rtt_max_ns":3,)"
            R"("rtt_p50_ns":0,"rtt_p99_max_ns":0,"rtt_p99_ns":0,"samples":3,"silence_secs":0,"tag":"A-B",)"
            R"("type":"client"}]})");
  // A window without records: no timestamps, no gauges, zero counters.
  EXPECT_EQ(overview(store, {"client", {}, {}, {}, "2027-01-01T00:00:00Z"}),
            R"({"count":1,"evicted":[],"rows":[{"counters":{"duplicated":0,"icmp_host_unreachable":0,)"
            R"("icmp_network_unreachable":0,"icmp_port_unreachable":0,"lost":0,"received":0,"recv_error":0,)"
            R"("reordered":0,"send_error":0,"sent":0,"too_high":0,"too_low":0},"intervals":0,"restarts":0,)"
            R"("samples":0,"silence_secs":0,"tag":"A-B","type":"client"}]})");
}

// With samples "1" only the newest record is in the window, so earliest and latest timestamps are
// equal and intervals is 0. The row carries only the six server counters and no rtt gauges.
TEST(Overview, ServerRowHasNoGauges) {
  LiveStore store;
  store.post(server_payload("S", 1));
  store.post(server_payload("S", 4));
  EXPECT_EQ(overview(store, {"server", {}, {}, "1"}),
            R"({"count":1,"evicted":[],"rows":[{"counters":{"decode_error":0,"invalid_key":0,)"
            R"("packets_received":0,"packets_sent":0,"recv_error":0,"send_error":0},)"
            R"("earliest_timestamp":"2026-08-15T09:52:39.000000000Z","intervals":0,)"
            R"("latest_timestamp":"2026-08-15T09:52:39.000000000Z","restarts":0,"samples":1,)"
            R"("silence_secs":0,"tag":"S","type":"server"}]})");
}

// The tags and types of the rows, in answer order.
std::vector<std::string> row_keys(const std::string& json) {
  // Joins each row's type and tag as "type:tag" and keeps the rows in the order of the answer, so
  // a test can assert both sorting and filtering.
  std::vector<std::string> out;
  const auto v = boost::json::parse(json);
  for (const auto& row : v.at("rows").as_array()) {
    out.push_back(std::string(row.at("type").as_string()) + ":" + std::string(row.at("tag").as_string()));
  }
  return out;
}

// The sort compares raw bytes. Uppercase comes before lowercase ('B' 0x42, 'T' 0x54, 'a' 0x61),
// '-' (0x2D) comes before '_' (0x5F), and all client rows come before server rows.
TEST(Overview, RowsSortByTypeThenTagBytesAndFiltersApplyTogether) {
  LiveStore store;
  for (const auto* tag : {"b", "B", "a-1", "a_1", "T"}) store.post(client_payload(tag, 1));
  store.post(server_payload("T", 1));
  using V = std::vector<std::string>;
  EXPECT_EQ(row_keys(overview(store, {"both"})),
            (V{"client:B", "client:T", "client:a-1", "client:a_1", "client:b", "server:T"}));
  // An exact tag matches in both types at once.
  EXPECT_EQ(row_keys(overview(store, {"both", "T"})), (V{"client:T", "server:T"}));
  // tag_contains is a case-sensitive substring test. "a" keeps a-1 and a_1 and none of the other
  // tags.
  EXPECT_EQ(row_keys(overview(store, {"client", {}, "a"})), (V{"client:a-1", "client:a_1"}));
  // An empty substring is contained in every tag, so all five client rows stay.
  EXPECT_EQ(row_keys(overview(store, {"client", {}, ""})).size(), 5u);
  // An empty exact tag equals no tag, so no rows are left.
  EXPECT_EQ(row_keys(overview(store, {"client", ""})), V{});
  // Both filters must hold: a-1 passes the exact tag but does not contain "X".
  EXPECT_EQ(row_keys(overview(store, {"client", "a-1", "X"})), V{});
  EXPECT_EQ(row_keys(overview(store, {"server"})), (V{"server:T"}));
  // count equals the number of rows, 5 client plus 1 server.
  EXPECT_EQ(boost::json::parse(overview(store, {"both"})).at("count").as_int64(), 6);
}

// An entry whose time is 0 stands for an empty buffer and omits last_timestamp. A time of
// 1'000'000'000 ns prints as one second past the epoch. Keys come out in alphabetical order.
TEST(Overview, EvictionEntryLeavesOutTheTimeOfAnEmptyBuffer) {
  EXPECT_EQ(format_eviction_entry({"gone", 0, 7}, "server"),
            R"({"silence_secs":7,"tag":"gone","type":"server"})");
  EXPECT_EQ(
      format_eviction_entry({"g", 1'000'000'000, 0}, "client"),
      R"({"last_timestamp":"1970-01-01T00:00:01.000000000Z","silence_secs":0,"tag":"g","type":"client"})");
}

// nullopt disables a filter. The exact tag must equal the whole tag, so "A-BC" fails on "A-B". The
// contains test is case-sensitive, so "a" fails on "A-B".
TEST(Overview, TagFilter) {
  EXPECT_TRUE(overview_tag_matches("A-B", std::nullopt, std::nullopt));
  EXPECT_TRUE(overview_tag_matches("A-B", "A-B", "-"));
  EXPECT_FALSE(overview_tag_matches("A-B", "A-B", "X"));
  EXPECT_FALSE(overview_tag_matches("A-B", "", std::nullopt));
  EXPECT_TRUE(overview_tag_matches("A-B", std::nullopt, ""));
  EXPECT_FALSE(overview_tag_matches("A-B", std::nullopt, "a"));
  EXPECT_FALSE(overview_tag_matches("A-B", "A-BC", std::nullopt));
}

}  // namespace
}  // namespace kestrum::service
