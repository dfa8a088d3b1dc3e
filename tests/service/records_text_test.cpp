// The piecewise text of record answers: the same bytes as the whole-text formatters, for every
// result shape and any part size, with each part bounded by its budget plus one record.
#include "service/records_text.hpp"

#include <gtest/gtest.h>

#include "service/format.hpp"
#include "support/answer_text_drain.hpp"

namespace kestrum::service {
namespace {

using testing::drain;

using models::ClientStats;
using models::Record;
using models::ServerStats;

// Record i gets sequence 100+i and a timestamp one nanosecond later than the last. Counters, then
// gauges, take increasing values starting at i*31+1, so every field is distinct and a field
// printed out of place changes the bytes.
std::vector<Record<ClientStats>> client_records(std::size_t n) {
  std::vector<Record<ClientStats>> out;
  for (std::size_t i = 0; i < n; ++i) {
    ClientStats c;
    c.timestamp = static_cast<std::int64_t>(1'700'000'000'000'000'000 + i);
    c.uptime_ms = i;
    std::uint64_t v = i * 31;
    for (const auto& f : models::kClientCounters) c.*f.in_record = ++v;
    for (const auto& g : models::kClientGauges) c.*g.in_record = ++v;
    out.push_back({100 + i, c});
  }
  return out;
}

const BufferMetadata kMeta{691200, 100, 4000, 3900, -5, 1'700'000'000'123456789};

// A record may carry its delta and separators beyond its own length.
constexpr std::size_t kLongestRecord = 1024 + 64;

// The results cover one record, 3000 records, no records, OutOfRange, NoMatches, NotFound and a
// projected answer. Budget 1 forces one record per part, and 1 << 30 fits everything in one part.
TEST(RecordsText, SameBytesAsTheWholeTextForEveryShapeAndPartSize) {
  auto records = [](std::size_t n) { return serialize_records(client_records(n), "T-1"); };
  std::vector<QueryResult> results;
  results.push_back({QueryResult::Records{records(1), 1, kMeta}});
  results.push_back({QueryResult::Records{records(3000), 3000, kMeta}});
  results.push_back({QueryResult::Records{records(0), 0, kMeta}});
  results.push_back({QueryResult::OutOfRange{kMeta}});
  results.push_back({QueryResult::NoMatches{kMeta}});
  results.push_back({QueryResult::NotFound{}});
  auto projected = records(50);
  // Projection keeps only the named fields, here sent and timestamp.
  projected.project(*resolve_fields(OptText("sent,timestamp"), CLIENT_FIELDS, false).value());
  results.push_back({QueryResult::Records{std::move(projected), 50, kMeta}});

  for (std::size_t budget :
       {std::size_t{1}, std::size_t{700}, std::size_t{64 * 1024}, std::size_t{1} << 30}) {
    for (const auto& r : results) {
      const std::string whole = format_query_result(r);
      // The text takes its own copy of the result because r is const.
      RecordsText text{QueryResult(r)};
      EXPECT_EQ(drain(text, budget, kLongestRecord), whole) << budget << " " << whole.substr(0, 80);
      // Started over, even after a part only, it writes the same text again.
      text.restart();
      std::string part;
      text.next(part, budget);
      EXPECT_EQ(whole_text(text), whole) << budget;
    }
  }
}

// 500 matches, each with delta i*7. There is an empty match list under zeroed metadata and under
// kMeta, and a NotFound.
TEST(RecordsText, ChangeRecordsCarryTheirDeltas) {
  std::vector<std::pair<Record<ServerStats>, std::uint64_t>> matches;
  for (std::uint64_t i = 0; i < 500; ++i) {
    ServerStats s;
    s.timestamp = static_cast<std::int64_t>(i);
    s.packets_sent = i;
    matches.push_back({{i, s}, i * 7});
  }
  std::vector<ChangesResult> results;
  results.push_back({ChangesResult::Matches{serialize_change_records(matches, "S"), 500, kMeta}});
  results.push_back({ChangesResult::Matches{serialize_change_records(decltype(matches){}, "S"), 0,
                                            BufferMetadata{10, 0, 0, 0, 0, 0}}});
  results.push_back({ChangesResult::Matches{serialize_change_records(decltype(matches){}, "S"), 0, kMeta}});
  results.push_back({ChangesResult::NotFound{}});
  for (const auto& r : results) {
    const std::string whole = format_changes_result(r);
    RecordsText text{ChangesResult(r)};
    // A budget of 1000 spreads the 500 change records over several parts.
    EXPECT_EQ(drain(text, 1000, kLongestRecord), whole);
  }
}

// The expected text is built by hand: the latest answer first, then the status string inserted as
// it is.
TEST(RecordsText, SnapshotIsTheNewestRecordsThenTheStatus) {
  auto records = [](std::size_t n) { return serialize_records(client_records(n), "T-1"); };
  const std::string status = R"({"metadata":{"count":2},"status":{"lost":1,"tag":"T-1","type":"client"}})";
  std::vector<SnapshotOutcome::Complete> snapshots;
  snapshots.push_back({status, {QueryResult::Records{records(3000), 3000, kMeta}}});
  snapshots.push_back({status, {QueryResult::Records{records(1), 1, kMeta}}});
  // An unknown tag gives a NotFound latest answer next to an empty status object.
  snapshots.push_back({"{}", {QueryResult::NotFound{}}});
  for (std::size_t budget :
       {std::size_t{1}, std::size_t{700}, std::size_t{64 * 1024}, std::size_t{1} << 30}) {
    for (const auto& s : snapshots) {
      const std::string whole =
          "{\"latest\":" + format_query_result(s.latest) + ",\"status\":" + s.status + "}";
      SnapshotText text{SnapshotOutcome::Complete(s)};
      EXPECT_EQ(drain(text, budget, kLongestRecord), whole) << budget;
      text.restart();
      std::string part;
      text.next(part, budget);
      EXPECT_EQ(whole_text(text), whole) << budget;
    }
  }
}

}  // namespace
}  // namespace kestrum::service
