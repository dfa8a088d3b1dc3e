/*
 * Tests RingBuffer over ClientStats, and once over ServerStats. It covers creation, the push
 * sequence counter starting at 0, eviction of the oldest record once capacity is reached, and the
 * metadata that goes with it. It also covers the count, sequence-range, time-range and
 * counter-change queries, moving, and the last-insert timer. A randomized test replays random
 * pushes into a deque of the last capacity records and requires every query to match a result
 * computed from that list. A final check reads /proc/self/statm to confirm that slots never
 * written add little to resident memory.
 */
#include "storage/ring_buffer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <deque>
#include <fstream>
#include <limits>
#include <random>

namespace kestrum::storage {
namespace {

using models::ClientStats;
using models::EventKind;
using models::ServerStats;
using Ring = RingBuffer<ClientStats>;

// Fields not set here stay value-initialized, so records differ only in timestamp, uptime, the
// sent counter and the event kind.
ClientStats client(std::int64_t ts, std::uint64_t uptime, std::uint64_t sent = 0,
                   EventKind event = EventKind::Stats) {
  ClientStats c{};
  c.timestamp = ts;
  c.uptime_ms = uptime;
  c.sent = sent;
  c.event = event;
  return c;
}

// The same helper reads plain records and the (record, delta) pairs that find_changes returns; the
// requires-expression picks .first.sequence for pairs.
template <typename Records>
std::vector<std::uint64_t> seqs(const Records& records) {
  std::vector<std::uint64_t> out;
  for (const auto& r : records) {
    if constexpr (requires { r.first.sequence; }) {
      out.push_back(r.first.sequence);
    } else {
      out.push_back(r.sequence);
    }
  }
  return out;
}

using Seqs = std::vector<std::uint64_t>;
constexpr auto Fwd = QueryDirection::Forward;
constexpr auto Bwd = QueryDirection::Backward;

// EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's ASSERT macros need a function
// returning void.
Ring make_ring(std::size_t capacity) {
  auto ring = Ring::create(capacity);
  EXPECT_TRUE(ring.has_value());
  return std::move(*ring);
}

TEST(RingBuffer, NewRingAnswersEmptyEverywhere) {
  Ring ring = make_ring(4);
  // The metadata fields are, in order: capacity, oldest sequence, newest sequence, count, oldest
  // timestamp and newest timestamp. An empty ring reports zero for everything except capacity.
  EXPECT_EQ(ring.metadata(), (BufferMetadata{4, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(ring.get_newest_n(10).empty());
  EXPECT_TRUE(ring.get_oldest_n(10).empty());
  EXPECT_TRUE(ring.dump().empty());
  EXPECT_TRUE(ring.get_range(0, 10, Fwd).empty());
  EXPECT_TRUE(ring.get_range(0, 10, Bwd).empty());
  EXPECT_TRUE(ring.get_time_range(std::nullopt, std::nullopt, 10, Fwd, std::nullopt).empty());
  EXPECT_TRUE(ring.find_changes("sent", 0, std::nullopt, std::nullopt, 10, Fwd).empty());
  // Lookups return a pointer, which is null for any sequence the ring does not hold, including 0
  // before the first push.
  EXPECT_EQ(ring.get_by_sequence_ref(0), nullptr);
}

TEST(RingBuffer, FirstPushIsSequenceZero) {
  Ring ring = make_ring(4);
  EXPECT_EQ(ring.push(client(77, 1)), 0u);
  EXPECT_EQ(ring.metadata(), (BufferMetadata{4, 0, 0, 1, 77, 77}));
  ASSERT_NE(ring.get_by_sequence_ref(0), nullptr);
  EXPECT_EQ(ring.get_by_sequence_ref(0)->timestamp, 77);
  EXPECT_EQ(ring.push(client(78, 2)), 1u);
  // The oldest sequence stays 0 while newest becomes 1. The timestamp bounds come from the oldest
  // and newest records, here 77 and 78.
  EXPECT_EQ(ring.metadata(), (BufferMetadata{4, 0, 1, 2, 77, 78}));
}

// Capacity 3 after five pushes holds sequences 2, 3, 4; the record pushed as sequence s has
// timestamp 100 + s so that copies can be checked against their sequence.
class FullRingOfThree : public ::testing::Test {
 protected:
  // Uptime 10, 20, … rises on every push and sent equals s, so these records never look like a
  // restart.
  void SetUp() override {
    for (std::uint64_t s = 0; s < 5; ++s) {
      ASSERT_EQ(ring.push(client(100 + static_cast<std::int64_t>(s), 10 * (s + 1), s)), s);
    }
  }
  Ring ring = make_ring(3);
};

TEST_F(FullRingOfThree, HoldsTheNewestThree) {
  EXPECT_EQ(ring.oldest_sequence(), 2u);
  EXPECT_EQ(ring.metadata(), (BufferMetadata{3, 2, 4, 3, 102, 104}));
  // Sequence 1 has been evicted and sequence 5 has not been pushed yet; both lookups give null.
  EXPECT_EQ(ring.get_by_sequence_ref(1), nullptr);
  EXPECT_EQ(ring.get_by_sequence_ref(5), nullptr);
  for (std::uint64_t s : {2, 3, 4}) {
    ASSERT_NE(ring.get_by_sequence_ref(s), nullptr) << s;
    EXPECT_EQ(ring.get_by_sequence_ref(s)->timestamp, 100 + static_cast<std::int64_t>(s));
  }
  for (const auto& r : ring.dump()) EXPECT_EQ(r.data.timestamp, 100 + static_cast<std::int64_t>(r.sequence));
}

// get_oldest_n takes records from the oldest end and get_newest_n from the newest end, and both
// return them in ascending sequence order. An n above the count, even SIZE_MAX, yields all three
// records.
TEST_F(FullRingOfThree, CountQueries) {
  struct Case {
    const char* what;
    std::vector<models::Record<ClientStats>> got;
    Seqs want;
  };
  const Case cases[] = {
      {"oldest 10", ring.get_oldest_n(10), {2, 3, 4}},
      {"oldest 2", ring.get_oldest_n(2), {2, 3}},
      {"oldest 0", ring.get_oldest_n(0), {}},
      {"newest 2", ring.get_newest_n(2), {3, 4}},
      {"newest 1", ring.get_newest_n(1), {4}},
      {"newest 0", ring.get_newest_n(0), {}},
      {"newest max", ring.get_newest_n(std::numeric_limits<std::size_t>::max()), {2, 3, 4}},
      {"dump", ring.dump(), {2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(seqs(c.got), c.want) << c.what;
}

// The anchor is first clamped into the held range [2, 4]. Forward then takes up to limit records
// from the anchor upward, and backward takes up to limit records at or below it, still returned in
// ascending order. For example, anchor 99 with Bwd and limit 2 clamps to 4 and gives {3, 4}, while
// anchor 0 with Bwd and limit 5 clamps to 2 and gives only {2}.
TEST_F(FullRingOfThree, RangeFromClampedAnchor) {
  struct Case {
    std::uint64_t anchor;
    std::size_t limit;
    QueryDirection direction;
    Seqs want;
  };
  // SIZE_MAX as anchor and limit exercises the paths where adding the anchor and the limit would
  // overflow.
  const std::size_t big = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {0, 2, Fwd, {2, 3}},        {99, 2, Bwd, {3, 4}}, {3, 5, Bwd, {2, 3}},
      {3, 5, Fwd, {3, 4}},        {0, 0, Fwd, {}},      {3, 0, Bwd, {}},
      {99, 5, Fwd, {4}},          {0, 5, Bwd, {2}},     {2, 1, Fwd, {2}},
      {4, 1, Bwd, {4}},           {3, 1, Fwd, {3}},     {2, big, Fwd, {2, 3, 4}},
      {big, big, Bwd, {2, 3, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seqs(ring.get_range(c.anchor, c.limit, c.direction)), c.want)
        << "anchor " << c.anchor << " limit " << c.limit << " " << debug_text(c.direction);
  }
}

TEST(RingBuffer, CapacityOneKeepsOnlyTheLast) {
  Ring ring = make_ring(1);
  for (std::uint64_t s = 0; s < 3; ++s) EXPECT_EQ(ring.push(client(10 + static_cast<std::int64_t>(s), 1)), s);
  // With one slot, oldest and newest are both sequence 2 with timestamp 12. find_changes needs two
  // adjacent held records to compare, so it finds nothing.
  EXPECT_EQ(ring.metadata(), (BufferMetadata{1, 2, 2, 1, 12, 12}));
  EXPECT_EQ(seqs(ring.dump()), Seqs{2});
  EXPECT_TRUE(ring.find_changes("sent", 0, std::nullopt, std::nullopt, 5, Fwd).empty());
}

TEST(RingBuffer, ServerRecordsWork) {
  auto ring = RingBuffer<ServerStats>::create(2);
  ASSERT_TRUE(ring);
  ServerStats a{}, b{};
  a.uptime_ms = 1;
  a.packets_sent = 5;
  b.uptime_ms = 2;
  b.packets_sent = 9;
  ring->push(a);
  ring->push(b);
  // packets_sent goes from 5 to 9 while uptime rises from 1 to 2, a delta of 4. That meets the
  // inclusive min_delta of 4, and the change is reported on the later record, sequence 1.
  auto changes = ring->find_changes("packets_sent", 4, std::nullopt, std::nullopt, 5, Fwd);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, 4u);
  EXPECT_EQ(changes[0].first.sequence, 1u);
}

// Seq:     0     1      2     3       4     5     6
// time:    10    20     30    25      40    50    60
// uptime:  1     2      3     1(rst)  2     2     3
// sent:    0     5      9     2       7     4     4
// event:   s     s      f     s       s     f     s
class ScanFixture : public ::testing::Test {
 protected:
  // The arrays follow the table above the fixture: one restart at sequence 3, and timestamps out
  // of order at sequence 3.
  void SetUp() override {
    const std::int64_t ts[] = {10, 20, 30, 25, 40, 50, 60};
    const std::uint64_t up[] = {1, 2, 3, 1, 2, 2, 3};
    const std::uint64_t sent[] = {0, 5, 9, 2, 7, 4, 4};
    const EventKind ev[] = {EventKind::Stats, EventKind::Stats, EventKind::Final, EventKind::Stats,
                            EventKind::Stats, EventKind::Final, EventKind::Stats};
    for (int i = 0; i < 7; ++i) ring.push(client(ts[i], up[i], sent[i], ev[i]));
  }
  Ring ring = make_ring(8);
};

// As the cases show, a change compares each record with the one before it and is reported on the
// later record. It counts only when uptime strictly rises, and its delta is the counter's
// increase, or 0 if the counter fell. The delta must reach min_delta, and the time window applies
// to the later record. A field that is not a counter of this record type yields nothing.
TEST_F(ScanFixture, FindChanges) {
  struct Case {
    const char* what;
    std::string_view field;
    std::uint64_t min_delta;
    std::optional<std::int64_t> from, to;
    std::size_t limit;
    QueryDirection direction;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> want;  // (sequence, delta)
  };
  const auto none = std::nullopt;
  // Interval 3 is a restart and 5 has equal uptime: never changes. 6 is a flat counter (delta 0).
  const Case cases[] = {
      {"all", "sent", 0, none, none, 10, Fwd, {{1, 5}, {2, 4}, {4, 5}, {6, 0}}},
      {"threshold inclusive", "sent", 4, none, none, 10, Fwd, {{1, 5}, {2, 4}, {4, 5}}},
      {"threshold above", "sent", 5, none, none, 10, Fwd, {{1, 5}, {4, 5}}},
      {"forward limit 1", "sent", 1, none, none, 1, Fwd, {{1, 5}}},
      {"backward limit 1", "sent", 1, none, none, 1, Bwd, {{4, 5}}},
      {"backward limit 2 ascending", "sent", 0, none, none, 2, Bwd, {{4, 5}, {6, 0}}},
      // Only the later record's time counts: 2 (time 30) pairs with 1 (time 20) outside.
      {"window tests later side", "sent", 0, 30, 40, 10, Fwd, {{2, 4}, {4, 5}}},
      {"from only", "sent", 0, 41, none, 10, Fwd, {{6, 0}}},
      {"to only", "sent", 0, none, 20, 10, Fwd, {{1, 5}}},
      {"limit 0", "sent", 0, none, none, 0, Fwd, {}},
      {"not a counter", "uptime_ms", 0, none, none, 10, Fwd, {}},
      {"other type's counter", "packets_sent", 0, none, none, 10, Fwd, {}},
  };
  for (const auto& c : cases) {
    auto got = ring.find_changes(c.field, c.min_delta, c.from, c.to, c.limit, c.direction);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (const auto& [rec, delta] : got) {
      pairs.emplace_back(rec.sequence, delta);
      // Each returned record must equal the copy stored in the ring under its sequence.
      EXPECT_EQ(rec.data, *ring.get_by_sequence_ref(rec.sequence)) << c.what;
    }
    EXPECT_EQ(pairs, c.want) << c.what;
  }
}

// sent falls from 9 to 3 while uptime rises, giving delta 0 rather than a wrapped unsigned value.
// The change is listed with min_delta 0 but dropped once min_delta is 1.
TEST_F(ScanFixture, FallingCounterWithoutRestartGivesZero) {
  Ring r = make_ring(4);
  r.push(client(1, 1, 9));
  r.push(client(2, 2, 3));
  auto got = r.find_changes("sent", 0, std::nullopt, std::nullopt, 5, Fwd);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, 0u);
  EXPECT_TRUE(r.find_changes("sent", 1, std::nullopt, std::nullopt, 5, Fwd).empty());
}

// Bounds are inclusive and test each record's own timestamp, while the scan runs in sequence
// order. The event filter must match the lowercase text exactly. The limit applies at the chosen
// end, and results stay in ascending order.
TEST_F(ScanFixture, TimeRange) {
  struct Case {
    const char* what;
    std::optional<std::int64_t> from, to;
    std::size_t limit;
    QueryDirection direction;
    std::optional<std::string_view> event;
    Seqs want;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"everything", none, none, 10, Fwd, none, {0, 1, 2, 3, 4, 5, 6}},
      // Sender times are out of order at 3 (25 < 30); the window still finds both.
      {"inclusive bounds", 25, 30, 10, Fwd, none, {2, 3}},
      {"forward limit 1 is oldest", 20, 50, 1, Fwd, none, {1}},
      {"backward limit 1 is newest", 20, 50, 1, Bwd, none, {5}},
      {"backward limit 3 ascending", none, none, 3, Bwd, none, {4, 5, 6}},
      {"final only", none, none, 10, Fwd, "final", {2, 5}},
      {"stats backward 2", none, none, 2, Bwd, "stats", {4, 6}},
      {"event text is exact", none, none, 10, Fwd, "Final", {}},
      {"unknown event", none, none, 10, Fwd, "restart", {}},
      {"empty window", 61, none, 10, Fwd, none, {}},
      {"inverted window", 40, 30, 10, Fwd, none, {}},
      {"limit 0", none, none, 0, Bwd, none, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seqs(ring.get_time_range(c.from, c.to, c.limit, c.direction, c.event)), c.want) << c.what;
  }
}

TEST(RingBuffer, CreationFailureIsReported) {
  // A capacity of zero is refused.
  EXPECT_FALSE(Ring::create(0).has_value());
  // More bytes than size_t holds, and more than any address space offers.
  EXPECT_FALSE(Ring::create(std::numeric_limits<std::size_t>::max() / 2).has_value());
  // Failure must come back as an empty optional; a throw or an abort would fail the test.
  EXPECT_FALSE(Ring::create(std::size_t{1} << 52).has_value());
}

// The moved-to ring keeps both the records and the sequence counter, so its next push gets
// sequence 1.
TEST(RingBuffer, MoveKeepsRecords) {
  Ring a = make_ring(3);
  a.push(client(5, 1));
  Ring b = std::move(a);
  EXPECT_EQ(b.metadata(), (BufferMetadata{3, 0, 0, 1, 5, 5}));
  b.push(client(6, 2));
  EXPECT_EQ(seqs(b.dump()), (Seqs{0, 1}));
}

// The timer runs from creation before any push, grows across the 20 ms sleep, and starts again at
// each push.
TEST(RingBuffer, LastInsertElapsedRestartsOnPush) {
  Ring ring = make_ring(2);
  const auto before = ring.last_insert_elapsed();
  EXPECT_GE(before.count(), 0);
  ::usleep(20'000);
  EXPECT_GE(ring.last_insert_elapsed(), std::chrono::milliseconds(20));
  ring.push(client(1, 1));
  EXPECT_LT(ring.last_insert_elapsed(), std::chrono::milliseconds(20));
}

// Every query against a plain list of what was pushed, over random pushes with wraparound.
TEST(RingBuffer, AgreesWithReferenceModel) {
  // The fixed seed makes the run reproducible. Every capacity is below the 60 pushes, so every
  // ring wraps.
  std::mt19937_64 rng(20240611);
  for (std::size_t capacity : {1u, 2u, 3u, 7u, 16u}) {
    Ring ring = make_ring(capacity);
    std::deque<models::Record<ClientStats>> model;
    std::uint64_t uptime = 0;
    for (std::uint64_t s = 0; s < 60; ++s) {
      // One step in four sets uptime to 0–2, usually at or below the previous value and so a
      // restart. Otherwise uptime rises by 1 or 2.
      uptime = rng() % 4 == 0 ? rng() % 3 : uptime + 1 + rng() % 2;  // occasional restarts
      // Random timestamps 0–49 arrive out of order, sent 0–19 often falls, and roughly one record
      // in five is Final.
      auto rec = client(static_cast<std::int64_t>(rng() % 50), uptime, rng() % 20,
                        rng() % 5 == 0 ? EventKind::Final : EventKind::Stats);
      ASSERT_EQ(ring.push(rec), s);
      model.push_back({s, rec});
      // The model drops its front exactly when the ring evicts, so both hold the same last
      // capacity records.
      if (model.size() > capacity) model.pop_front();

      const auto meta = ring.metadata();
      ASSERT_EQ(meta, (BufferMetadata{capacity, model.front().sequence, model.back().sequence, model.size(),
                                      model.front().data.timestamp, model.back().data.timestamp}));

      // Keep the matches in order, then cut to the limit at the chosen end.
      auto limited = [](auto all, std::size_t limit, QueryDirection d) {
        if (all.size() > limit) {
          if (d == Fwd) {
            all.erase(all.begin() + static_cast<std::ptrdiff_t>(limit), all.end());
          } else {
            all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(limit));
          }
        }
        return all;
      };
      const std::size_t limit = rng() % 6;
      const QueryDirection dir = rng() % 2 ? Fwd : Bwd;

      // An anchor of 0 to s+2 can fall below the oldest held sequence or above the newest, which
      // exercises the clamping.
      const std::uint64_t anchor = rng() % (s + 3);
      const std::uint64_t start = std::clamp(anchor, model.front().sequence, model.back().sequence);
      std::vector<models::Record<ClientStats>> range;
      for (const auto& r : model) {
        if (dir == Fwd ? r.sequence >= start : r.sequence <= start) range.push_back(r);
      }
      ASSERT_EQ(ring.get_range(anchor, limit, dir), limited(range, limit, dir));

      const std::int64_t from = static_cast<std::int64_t>(rng() % 50);
      // to is never below from, so the window is never inverted here; its width is 0–29.
      const std::int64_t to = from + static_cast<std::int64_t>(rng() % 30);
      std::vector<models::Record<ClientStats>> window;
      for (const auto& r : model) {
        if (r.data.timestamp >= from && r.data.timestamp <= to && r.data.event == EventKind::Stats) {
          window.push_back(r);
        }
      }
      // The text "stats" selects EventKind::Stats, matching the model's filter.
      ASSERT_EQ(ring.get_time_range(from, to, limit, dir, "stats"), limited(window, limit, dir));

      const std::uint64_t min_delta = rng() % 4;
      std::vector<std::pair<models::Record<ClientStats>, std::uint64_t>> changes;
      // Only pairs within the model are formed, so the oldest held record is never reported: the
      // record before it has been evicted.
      for (std::size_t i = 1; i < model.size(); ++i) {
        const auto& p = model[i - 1].data;
        const auto& r = model[i].data;
        const std::uint64_t delta = r.sent >= p.sent ? r.sent - p.sent : 0;
        // Only from is passed to the ring, and like the ring the model tests it against the later
        // record's timestamp.
        if (r.uptime_ms > p.uptime_ms && delta >= min_delta && r.timestamp >= from) {
          changes.emplace_back(model[i], delta);
        }
      }
      ASSERT_EQ(ring.find_changes("sent", min_delta, from, std::nullopt, limit, dir),
                limited(changes, limit, dir));

      // n runs up to capacity + 1, so it sometimes exceeds the count and must be cut to k.
      const std::size_t n = rng() % (capacity + 2);
      const std::size_t k = std::min(n, model.size());
      ASSERT_EQ(ring.get_newest_n(n), std::vector(model.end() - static_cast<std::ptrdiff_t>(k), model.end()));
      ASSERT_EQ(ring.get_oldest_n(n),
                std::vector(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(k)));
      ASSERT_EQ(ring.dump(), std::vector(model.begin(), model.end()));
    }
  }
}

// The second field of /proc/self/statm is resident pages; multiplying by the page size gives
// bytes. If the file cannot be read, both values stay 0.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Slots are reserved at creation but only the ones written become resident: thirty rings of
// the default length holding a few records each must not commit their whole arrays (~120 MB
// each).
TEST(RingBuffer, UnwrittenSlotsStayOffResidentMemory) {
  // Thirty rings of this length are created and each gets five pushes.
  constexpr std::size_t kDefaultLength = 691'200;
  std::vector<Ring> rings;
  rings.reserve(30);
  const std::size_t before = resident_bytes();
  for (int i = 0; i < 30; ++i) {
    rings.push_back(make_ring(kDefaultLength));
    for (int j = 0; j < 5; ++j) rings.back().push(client(j, static_cast<std::uint64_t>(j)));
    // metadata() is called so that any pages it touches also count in the measured growth.
    rings.back().metadata();
  }
  const std::size_t after = resident_bytes();
  // Taking min(after, before) keeps the subtraction from wrapping if resident memory shrank. Total
  // growth must stay under 8 MiB.
  EXPECT_LT(after - std::min(after, before), std::size_t{8} << 20);
  // Each ring still holds its own five records.
  for (const auto& ring : rings) EXPECT_EQ(ring.count(), 5u);
}

}  // namespace
}  // namespace kestrum::storage
