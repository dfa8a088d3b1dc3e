/*
 * Checks fold_window, which folds the records a WindowSelection picks from a ring into one
 * WindowAggregateResponse. The response holds the sample, interval and restart counts, the summed
 * counter totals, the earliest and latest timestamps, the highest-sequence record and the maximum
 * of an optional named gauge. A fixture ring with a restart and an out-of-order timestamp drives a
 * table of selections. Further tests cover empty rings, ServerStats gauges with negative
 * timestamps, a randomized check that rolling subtract/add totals match both the fold and a direct
 * recomputation, and the debug_text layout.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "storage/folds.hpp"

namespace kestrum::storage {
namespace {

using models::ClientStats;
using models::ClientStatsTotals;
using models::ServerStats;
using Response = WindowAggregateResponse<ClientStats>;

struct Row {
  std::int64_t ts;
  std::uint64_t uptime, sent, lost, rtt_max;
};

ClientStats client(const Row& row) {
  ClientStats c{};
  c.timestamp = row.ts;
  c.uptime_ms = row.uptime;
  c.sent = row.sent;
  c.lost = row.lost;
  c.rtt_max_ns = row.rtt_max;
  return c;
}

// Only sent and lost vary in these rows, so expected totals set just those two.
ClientStatsTotals totals(std::uint64_t sent, std::uint64_t lost) {
  ClientStatsTotals t{};
  t.sent = sent;
  t.lost = lost;
  return t;
}

// Interval (0,1): sent +5, lost +1. (1,2): sent +3, lost fell (0). (2,3): restart.
// (3,4): sent +7, lost +2. (4,5): sent +11. Sequence 2's time is out of order.
const Row kRows[] = {
    {100, 10, 10, 0, 50}, {200, 20, 15, 1, 70}, {150, 30, 18, 0, 0},
    {400, 5, 2, 0, 90},   {500, 15, 9, 2, 40},  {600, 25, 20, 2, 60},
};

class WindowFold : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capacity 8 holds all six rows, so each sequence equals its row index.
    for (const auto& row : kRows) ring.push(client(row));
  }
  RingBuffer<ClientStats> ring = std::move(*RingBuffer<ClientStats>::create(8));
};

TEST_F(WindowFold, Selections) {
  struct Case {
    const char* what;
    WindowSelection selection;
    std::optional<std::string_view> gauge;
    Response want;
  };
  // Timestamp bounds filter each record by its own time, so sequence 2 at 150 falls inside
  // 150..250 despite following sequence 1 at 200, and the newest reported is sequence 2, not the
  // latest timestamp.
  const auto none = std::nullopt;
  // Response order: samples, intervals, restarts, totals, earliest and latest timestamp, newest
  // record, gauge maximum and silence seconds. In newest 3 the baseline, sequence 3, adds no
  // interval or restart, yet its rtt of 90 still sets gauge_max; totals are sent 7 + 11 = 18 and
  // lost 2 + 0.
  const Case cases[] = {
      {"newest 1: a baseline only",
       {1, none, none},
       "rtt_max_ns",
       {1, 0, 0, {}, 600, 600, client(kRows[5]), 60, 0}},
      {"newest 3: the baseline's gauge counts",
       {3, none, none},
       "rtt_max_ns",
       {3, 2, 0, totals(18, 2), 400, 600, client(kRows[5]), 90, 0}},
      {"newest beyond count folds all",
       {100, none, none},
       "rtt_max_ns",
       {6, 4, 1, totals(26, 3), 100, 600, client(kRows[5]), 90, 0}},
      {"newest 0 selects nothing", {0, none, none}, "rtt_max_ns", {0, 0, 0, {}, none, none, none, none, 0}},
      {"no bounds folds all",
       {none, none, none},
       none,
       {6, 4, 1, totals(26, 3), 100, 600, client(kRows[5]), none, 0}},
      // Sequence 1 pairs with sequence 0 outside the window; the newest is the highest sequence.
      {"window pairs with outside predecessor",
       {none, 150, 250},
       "rtt_max_ns",
       {2, 2, 0, totals(8, 1), 150, 200, client(kRows[2]), 70, 0}},
      {"window over the restart", {none, 400, 400}, none, {1, 0, 1, {}, 400, 400, client(kRows[3]), none, 0}},
      {"oldest held has no interval",
       {none, none, 100},
       none,
       {1, 0, 0, {}, 100, 100, client(kRows[0]), none, 0}},
      {"window selects nothing", {none, 700, none}, "rtt_max_ns", {0, 0, 0, {}, none, none, none, none, 0}},
      {"inverted window", {none, 500, 400}, none, {0, 0, 0, {}, none, none, none, none, 0}},
      {"not a gauge",
       {100, none, none},
       "sent",
       {6, 4, 1, totals(26, 3), 100, 600, client(kRows[5]), none, 0}},
      {"a gauge at 0 is still a value",
       {100, none, none},
       "rtt_p50_ns",
       {6, 4, 1, totals(26, 3), 100, 600, client(kRows[5]), 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_window(ring, c.selection, c.gauge), c.want) << c.what;
}

TEST(WindowFoldEmpty, EmptyRingAnswersZeros) {
  auto ring = RingBuffer<ClientStats>::create(4);
  ASSERT_TRUE(ring);
  // A default selection and a newest-5 selection both give an all-default response with no gauge
  // value.
  EXPECT_EQ(fold_window(*ring, {}, "rtt_max_ns"), Response{});
  EXPECT_EQ(fold_window(*ring, {5, std::nullopt, std::nullopt}, std::nullopt), Response{});
}

TEST(WindowFoldServer, ServerGaugesAndCounters) {
  auto ring = RingBuffer<ServerStats>::create(4);
  ASSERT_TRUE(ring);
  ServerStats a{}, b{};
  a.timestamp = -5;
  a.uptime_ms = 7;
  a.packets_sent = 1;
  b.timestamp = 3;
  b.uptime_ms = 9;
  b.packets_sent = 4;
  ring->push(a);
  ring->push(b);
  // Uptime rises from 7 to 9, so one interval adds packets_sent 4 - 1 = 3.
  const auto got = fold_window(*ring, {}, "uptime_ms");
  EXPECT_EQ(got.gauge_max, 9u);
  EXPECT_EQ(got.totals.packets_sent, 3u);
  EXPECT_EQ(got.earliest_timestamp, -5);
  // A negative timestamp is no value of the "timestamp" gauge.
  EXPECT_EQ(fold_window(*ring, {1, std::nullopt, std::nullopt}, "timestamp").gauge_max, 3u);
  EXPECT_EQ(fold_window(*ring, {}, "timestamp").gauge_max, 3u);
  // Only record a, at timestamp -5, is selected, which leaves the timestamp gauge with no value.
  EXPECT_EQ(fold_window(*ring, {std::nullopt, std::nullopt, 0}, "timestamp").gauge_max, std::nullopt);
}

// The totals an actor keeps by subtracting the interval that leaves with the overwritten record
// and adding the new one must always equal the window fold over everything held, and both the
// sum recomputed from the held records, also when counters wrap past 2^64 and senders restart.
TEST(WindowFoldRolling, RollingTotalsMatchRecomputedSums) {
  std::mt19937_64 rng(7);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t capacity : {1u, 2u, 3u, 5u, 13u}) {
    auto ring = std::move(*RingBuffer<ClientStats>::create(capacity));
    ClientStatsTotals rolling{};
    std::uint64_t uptime = 1;
    std::uint64_t sent = 0;
    for (int i = 0; i < 300; ++i) {
      const auto roll = rng() % 10;
      // Roll 0 lowers uptime by 0 to 2 without going below zero, so some restarts have equal
      // uptime.
      uptime = roll == 0 ? uptime - std::min<std::uint64_t>(uptime, rng() % 3) : uptime + 1;
      // Rolls 1 and 2 move sent near the maximum or back to a small value, which produces falls
      // and huge deltas.
      sent = roll == 1 ? kMax - rng() % 4 : roll == 2 ? rng() % 5 : sent + rng() % 1000;
      ClientStats rec{};
      rec.timestamp = static_cast<std::int64_t>(rng() % 1000);
      rec.uptime_ms = uptime;
      rec.sent = sent;
      rec.lost = rng() % 3 == 0 ? kMax : rng() % 7;

      // The push is about to overwrite the oldest record, so the interval from it to the second
      // oldest leaves the window; it is subtracted only if uptime rose, the same rule under which
      // it was added.
      if (ring.full()) {
        const auto oldest = ring.get_oldest_n(2);
        if (oldest.size() == 2 && oldest[1].data.uptime_ms > oldest[0].data.uptime_ms) {
          rolling = rolling.subtract_delta(oldest[1].data.delta_to(oldest[0].data));
        }
      }
      ring.push(rec);
      const auto newest = ring.get_newest_n(2);
      // The new interval is added only when uptime strictly rises; otherwise it is a restart and
      // contributes nothing.
      if (newest.size() == 2 && newest[1].data.uptime_ms > newest[0].data.uptime_ms) {
        rolling = rolling.add_delta(newest[1].data.delta_to(newest[0].data));
      }

      ClientStatsTotals recomputed{};
      std::size_t intervals = 0, restarts = 0;
      const auto held = ring.dump();
      for (std::size_t k = 1; k < held.size(); ++k) {
        const auto& p = held[k - 1].data;
        const auto& r = held[k].data;
        // An uptime not above the predecessor's is a restart, and a falling counter contributes 0
        // rather than a wrapped difference.
        if (r.uptime_ms <= p.uptime_ms) {
          ++restarts;
          continue;
        }
        ++intervals;
        recomputed.sent += r.sent >= p.sent ? r.sent - p.sent : 0;
        recomputed.lost += r.lost >= p.lost ? r.lost - p.lost : 0;
      }
      const auto folded = fold_window(ring, {}, std::nullopt);
      ASSERT_EQ(rolling, recomputed) << "capacity " << capacity << " push " << i;
      ASSERT_EQ(folded.totals, recomputed) << "capacity " << capacity << " push " << i;
      // The fold's counts must agree as well: intervals plus restarts is one less than the held
      // samples.
      ASSERT_EQ(folded.intervals, intervals);
      ASSERT_EQ(folded.restarts, restarts);
      ASSERT_EQ(folded.samples, held.size());
    }
  }
}

TEST(WindowFoldDebug, DebugText) {
  // Only the prefix and the tail are pinned; the totals text in between is left unchecked.
  WindowAggregateResponse<ServerStats> r;
  r.samples = 2;
  r.gauge_max = 4;
  EXPECT_EQ(debug_text(r).substr(0, 72),
            "WindowAggregateResponse { samples: 2, intervals: 0, restarts: 0, totals:");
  EXPECT_NE(debug_text(r).find("newest_json: None, gauge_max: Some(4), silence_secs: 0 }"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrum::storage
