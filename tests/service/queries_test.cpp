// Record queries, listings, status, snapshot and ingest against a real store.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "service/format.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using storage::QueryDirection;
using testing::client_payload;
using testing::LiveStore;
using testing::server_payload;
using testing::StoreLimits;

// Collects the sequence numbers when the result holds records; any other alternative yields an
// empty list. std::visit is needed because records() is itself a variant over the record types.
std::vector<std::uint64_t> sequences(const QueryResult& r) {
  std::vector<std::uint64_t> out;
  const auto* records = std::get_if<QueryResult::Records>(&r.v);
  if (records == nullptr) return out;
  std::visit(
      [&](const auto& v) {
        for (const auto& rec : v) out.push_back(rec.sequence);
      },
      records->records.records());
  return out;
}

// Only for results known to hold records: std::get throws std::bad_variant_access on any other
// alternative.
std::uint64_t reported_count(const QueryResult& r) {
  return std::get<QueryResult::Records>(r.v).count;
}

using Seqs = std::vector<std::uint64_t>;

// Ten slots holding sequences 100 to 109 after 110 inserts.
class WrappedBuffer : public ::testing::Test {
 protected:
  // Each tag's sequences start at 0, so post i gets sequence i. With 10 slots the first 100
  // records are overwritten.
  WrappedBuffer() : store(StoreLimits{.buffer_length = 10}) {
    for (int i = 0; i < 110; ++i) store.post(client_payload("T", i));
  }
  // Calls value() directly, because every anchor used here yields a result rather than an error.
  QueryResult sequence(std::uint64_t anchor, std::uint64_t limit, QueryDirection d) {
    return store.run(store.svc().get_sequence("T", "client", anchor, limit, d)).value();
  }
  LiveStore store;
};

TEST_F(WrappedBuffer, SequenceAnchorsClampIntoTheHeldRange) {
  const auto F = QueryDirection::Forward, B = QueryDirection::Backward;
  // A forward anchor below the held range starts at the oldest record, 100. A backward one from
  // there can only reach 100 itself.
  EXPECT_EQ(sequences(sequence(50, 5, F)), (Seqs{100, 101, 102, 103, 104}));
  EXPECT_EQ(sequences(sequence(50, 5, B)), (Seqs{100}));
  // Above the held range, a forward query finds only the newest record, 109. A backward query
  // returns the last five up to 109.
  EXPECT_EQ(sequences(sequence(500, 5, F)), (Seqs{109}));
  EXPECT_EQ(sequences(sequence(500, 5, B)), (Seqs{105, 106, 107, 108, 109}));
  // The anchor is included, and backward results still come back in ascending order.
  EXPECT_EQ(sequences(sequence(104, 3, B)), (Seqs{102, 103, 104}));
  EXPECT_EQ(sequences(sequence(104, 1, F)), (Seqs{104}));
  // A single record not held is out of range: metadata with count 0, no records.
  for (const std::uint64_t anchor : {99u, 110u}) {
    // The anchors 99 and 110 lie just outside the held range. With a limit of 1 they give
    // OutOfRange, while the anchors 50 and 500 with limit 5 were clamped into the range.
    const auto r = sequence(anchor, 1, F);
    ASSERT_TRUE(std::holds_alternative<QueryResult::OutOfRange>(r.v)) << anchor;
    // The metadata still describes the buffer: capacity 10 and sequences 100 to 109. Record n is
    // timed at 10:00:00 plus n seconds, so 100 prints as 10:01:40 and 109 as 10:01:49.
    EXPECT_EQ(
        format_query_result(r),
        R"({"metadata":{"capacity":10,"count":0,"max_sequence":109,"min_sequence":100,)"
        R"("newest_timestamp":"2026-08-15T10:01:49.000000000Z","oldest_timestamp":"2026-08-15T10:01:40.000000000Z"},)"
        R"("records":[]})");
  }
}

TEST_F(WrappedBuffer, NewestOldestAndDumpCounts) {
  const auto& svc = store.svc();
  // The newest three come back oldest first, and count matches what was returned.
  auto latest = store.run(svc.get_latest("T", "client", 3)).value();
  EXPECT_EQ(sequences(latest), (Seqs{107, 108, 109}));
  EXPECT_EQ(reported_count(latest), 3u);
  // A limit of 50 above capacity is capped at the 10 records held.
  auto all = store.run(svc.get_latest("T", "client", 50)).value();
  EXPECT_EQ(sequences(all).size(), 10u);
  EXPECT_EQ(reported_count(all), 10u);
  auto oldest = store.run(svc.get_oldest("T", "client", 2)).value();
  EXPECT_EQ(sequences(oldest), (Seqs{100, 101}));

  // Without a limit, dump returns every held record.
  auto dump = store.run(svc.dump_tag("T", "client", std::nullopt)).value();
  EXPECT_EQ(sequences(dump).size(), 10u);
  // A dump limit keeps the oldest records first.
  auto cut = store.run(svc.dump_tag("T", "client", 2)).value();
  EXPECT_EQ(sequences(cut), (Seqs{100, 101}));
  EXPECT_EQ(reported_count(cut), 10u);  // the count reports every record read
  EXPECT_NE(format_query_result(cut).find(R"("count":10,)"), std::string::npos);
  // A limit above the held count returns all ten.
  EXPECT_EQ(sequences(store.run(svc.dump_tag("T", "client", 50)).value()).size(), 10u);
}

// Every query on an unknown tag gives NotFound. Its formatted answer is {"records":[]} with no
// metadata, unlike OutOfRange and NoMatches.
TEST(Queries, UnknownTagIsAnEmptyRecordListForEveryQuery) {
  LiveStore store;
  const auto& svc = store.svc();
  store.post(server_payload("S", 1));  // lives only under the server type
  // One empty optional stands for every optional argument left out.
  const std::optional<std::string_view> none;
  const std::vector<QueryResult> results = {
      store.run(svc.get_latest("S", "client", 1)).value(),
      store.run(svc.get_oldest("S", "client", 1)).value(),
      store.run(svc.dump_tag("S", "client", std::nullopt)).value(),
      store.run(svc.get_sequence("S", "client", 0, 1, QueryDirection::Forward)).value(),
      store.run(svc.get_range("", "server", none, none, none, none, none, none)).value(),
  };
  for (const auto& r : results) {
    EXPECT_TRUE(std::holds_alternative<QueryResult::NotFound>(r.v));
    // classify_query accepts NotFound as a value, not as an error.
    EXPECT_EQ(format_query_result(svc.classify_query(r).value()), R"({"records":[]})");
  }
  const auto changes =
      store.run(svc.get_changes("X", "server", "packets_sent", none, none, none, none, none, none));
  EXPECT_EQ(format_changes_result(changes.value()), R"({"records":[]})");
  const auto status = store.run(svc.get_status("S", "client"));
  // An unknown tag's status formats as an empty object.
  EXPECT_EQ(format_status_result(svc.classify_status(status).value(), "S", "client"), "{}");
  // The snapshot joins the latest answer and the status, each in its empty form.
  EXPECT_EQ(whole_text(*svc.classify_snapshot(store.run(svc.get_snapshot("S", "client", 1, none))).value()),
            R"({"latest":{"records":[]},"status":{}})");
}

TEST(Queries, RangeAndChangesSelectAndProject) {
  LiveStore store;
  const auto& svc = store.svc();
  // lost: 0, 0, 3, 3, 10 (rises 3 at seq 2 and 7 at seq 4)
  const int lost[] = {0, 0, 3, 3, 10};
  // client_payload's third argument sets lost for that record.
  for (int i = 0; i < 5; ++i) store.post(client_payload("C", i, lost[i]));
  const auto t = [](const std::string& s) { return std::optional<std::string_view>(s); };
  const std::optional<std::string_view> none;
  // client_time(n) is record n's timestamp, so from and to select sequences 1 to 3 inclusive.
  const std::string from = testing::client_time(1), to = testing::client_time(3);

  const auto range =
      store.run(svc.get_range("C", "client", t(from), t(to), t("5"), t("backward"), none, none));
  // A limit of 5 covers all three records in the window, returned in ascending order even when
  // walking backward.
  EXPECT_EQ(sequences(range.value()), (Seqs{1, 2, 3}));
  const auto two =
      store.run(svc.get_range("C", "client", t(from), t(to), t("2"), t("backward"), none, t("lost")));
  EXPECT_EQ(sequences(two.value()), (Seqs{2, 3}));
  const auto text = format_query_result(two.value());
  // A projected record keeps lost, sequence, tag and timestamp, with keys in alphabetical order.
  EXPECT_NE(text.find(R"("records":[{"lost":3,"sequence":2,"tag":"C","timestamp":")"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("received"), std::string::npos);

  const std::string late = testing::client_time(100);
  // A window after every record gives NoMatches, which carries metadata, rather than NotFound.
  const auto nothing = store.run(svc.get_range("C", "client", t(late), none, none, none, none, none)).value();
  EXPECT_TRUE(std::holds_alternative<QueryResult::NoMatches>(nothing.v));

  const auto changes =
      store.run(svc.get_changes("C", "client", "lost", t("3"), none, none, t("10"), none, t("lost")));
  const auto changes_text = format_changes_result(changes.value());
  const auto parsed = boost::json::parse(changes_text).as_object();
  EXPECT_EQ(parsed.at("metadata").at("count").to_number<int>(), 2);
  const auto& records = parsed.at("records").as_array();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("delta").to_number<int>(), 3);
  EXPECT_EQ(records[1].at("delta").to_number<int>(), 7);
  // Each change record adds delta to the projected record.
  EXPECT_EQ(records[1].as_object().size(), 5u);  // delta, lost, sequence, tag, timestamp
  // Above every rise: no match, still the buffer's metadata.
  const auto none_left =
      store.run(svc.get_changes("C", "client", "lost", t("8"), none, none, none, none, none));
  EXPECT_NE(format_changes_result(none_left.value()).find(R"("count":0)"), std::string::npos);
}

TEST(Queries, StatusAndSnapshotComeFromTwoReplies) {
  LiveStore store;
  const auto& svc = store.svc();
  // lost equals i, so the latest status shows lost 9 after ten posts.
  for (int i = 0; i < 10; ++i) store.post(client_payload("C", i, i));
  const auto status = svc.classify_status(store.run(svc.get_status("C", "client"))).value();
  const auto status_json = boost::json::parse(format_status_result(status, "C", "client")).as_object();
  // The status object holds 14 keys: 12 client counters plus tag and type.
  EXPECT_EQ(status_json.at("status").as_object().size(), 14u);  // 12 counters, tag, type
  EXPECT_EQ(status_json.at("status").at("lost").to_number<int>(), 9);
  EXPECT_EQ(status_json.at("metadata").at("count").to_number<int>(), 10);

  const auto snapshot =
      svc.classify_snapshot(store.run(svc.get_snapshot("C", "client", 3, std::string_view("sent,lost"))));
  ASSERT_TRUE(snapshot.ok());
  const auto parsed = boost::json::parse(whole_text(*snapshot.value())).as_object();
  EXPECT_EQ(parsed.at("status").at("metadata").at("count").to_number<int>(), 10);
  EXPECT_EQ(parsed.at("latest").at("metadata").at("count").to_number<int>(), 3);
  // Each record keeps 5 keys: sent, lost, sequence, tag and timestamp.
  for (const auto& r : parsed.at("latest").at("records").as_array()) EXPECT_EQ(r.as_object().size(), 5u);
  EXPECT_EQ(parsed.at("status").at("status").as_object().size(), 14u);  // never projected

  store.post(server_payload("S", 1));
  const auto server_status = svc.classify_status(store.run(svc.get_status("S", "server"))).value();
  // A server status holds 8 keys: its six counters plus tag and type.
  EXPECT_EQ(
      boost::json::parse(format_status_result(server_status, "S", "server")).at("status").as_object().size(),
      8u);
}

TEST(Queries, TagListingsPerTypeAndBoth) {
  LiveStore store;
  const auto& svc = store.svc();
  store.post(client_payload("A", 0));
  store.post(client_payload("B", 0));
  const auto client = svc.classify_list_tags(store.run(svc.list_tags("client")));
  ASSERT_TRUE(client.ok());
  auto names = client.value();
  // The listing's order is not asserted, so it is sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  // list_all_tags answers both types in one reply, and a type with no tags gives an empty list.
  const auto both = svc.classify_list_tags_both(store.run(svc.list_all_tags()));
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both.value().client.size(), 2u);
  EXPECT_TRUE(both.value().server.empty());
}

TEST(Ingest, SequencesPerTagAndTypeAndFullTagTable) {
  // One client tag slot at most, and a retry-after of 0 seconds, which appears in the overload
  // error below.
  LiveStore store(StoreLimits{.client_tags = 1, .retry_after_secs = 0});
  const auto& svc = store.svc();
  EXPECT_EQ(store.post(client_payload("A", 0)), 0u);
  EXPECT_EQ(store.post(client_payload("A", 1)), 1u);
  EXPECT_EQ(store.post(server_payload("A", 1)), 0u);  // its own store, its own sequence
  // A second client tag has no free slot, so the post is refused as overloaded rather than as an
  // invalid request.
  const auto refused = svc.classify_collect(store.run(svc.collect(client_payload("B", 0))));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            ServiceError::overloaded("storage full for tag 'B': maximum concurrent tags reached", 0));
  EXPECT_EQ(store.post(client_payload("A", 2)), 2u);  // a live tag is still accepted
  EXPECT_EQ(
      format_collect_result(svc.classify_collect(store.run(svc.collect(client_payload("A", 3)))).value()),
      R"({"sequence":3,"status":"ok"})");
  // Tag characters are checked at ingest, and a space is refused.
  const auto rejected = svc.classify_collect(store.run(svc.collect(R"({"tag":"A b"})")));
  EXPECT_EQ(rejected.error(), ServiceError::invalid_request("tag contains invalid character: ' '"));
}

}  // namespace
}  // namespace kestrum::service
