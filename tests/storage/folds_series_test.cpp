/*
 * Checks walk_series, which reads records from a stats ring either as the newest N (Samples) or as
 * a poll after a cursor (Follow). It returns per-point sequence, timestamp and restart vectors
 * plus one column of cells per SeriesField. The response also carries the cursor to pass back, the
 * run, the held sequence bounds and the number of slots read, along with gap, truncated and reset
 * flags that tell a poller it missed records or was cut short. A fixture ring with a restart
 * drives a table of walks, and a randomized poller checks that following loses and repeats
 * nothing.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "storage/folds.hpp"

namespace kestrum::storage {
namespace {

using models::ClientStats;
using models::ServerStats;
using Seqs = std::vector<std::uint64_t>;
using Cells = std::vector<std::optional<std::uint64_t>>;

// The run passed to walk_series; a Follow carrying a different run is reset, while one carrying no
// run is not.
constexpr std::uint64_t kRun = 8;
// Used to show that a gap read of limit + 1 slots saturates instead of overflowing.
constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

SeriesWalk samples(std::size_t n) {
  return {SeriesWalk::Samples{n}};
}
SeriesWalk follow(std::uint64_t after, std::size_t limit, std::optional<std::uint64_t> run = kRun) {
  return {SeriesWalk::Follow{after, limit, run}};
}

// One counter, one gauge, and a ServerStats counter name whose cells come back absent for
// ClientStats.
const std::vector<SeriesField> kFields = {{SeriesField::Counter{"sent"}},
                                          {SeriesField::Gauge{"rtt_max_ns"}},
                                          {SeriesField::Counter{"packets_sent"}}};

// Capacity 5 after seven pushes: holds 2..6. Sequence 4 restarts (uptime falls).
class SeriesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint64_t up[] = {10, 20, 30, 40, 5, 15, 25};
    // Over the held intervals the sent deltas are 10 at sequence 3, none at the restart at 4, 5 at
    // 5 and 12 at 6; CellsPerPoint expects exactly these.
    const std::uint64_t sent[] = {0, 50, 100, 110, 3, 8, 20};
    const std::uint64_t rtt[] = {0, 0, 1, 2, 3, 0, 5};
    for (int s = 0; s < 7; ++s) {
      ClientStats c{};
      c.timestamp = 1000 + s;
      c.uptime_ms = up[s];
      c.sent = sent[s];
      c.rtt_max_ns = rtt[s];
      ring.push(c);
    }
  }
  RingBuffer<ClientStats> ring = std::move(*RingBuffer<ClientStats>::create(5));
};

TEST_F(SeriesFixture, WhatEachWalkReads) {
  struct Case {
    const char* what;
    SeriesWalk walk;
    Seqs points;
    std::uint64_t cursor;
    bool gap, truncated, reset;
    // Counts ring records touched, baselines included: samples(3) reads sequences 4, 5 and 6 but
    // yields only points 5 and 6.
    std::size_t slots_read;
  };
  // A Follow reads the cursor record as a baseline plus up to limit newer ones. A cursor older
  // than the oldest held, beyond the newest, or from another run instead repaints like
  // samples(limit + 1), sets gap (and reset for the latter two) and moves the cursor to the
  // newest.
  const Case cases[] = {
      {"newest 1: no point", samples(1), {}, 6, false, false, false, 1},
      {"newest 0: nothing read", samples(0), {}, 6, false, false, false, 0},
      {"newest 3", samples(3), {5, 6}, 6, false, false, false, 3},
      {"newest beyond count", samples(100), {3, 4, 5, 6}, 6, false, false, false, 5},
      {"cursor at newest: nothing new", follow(6, 10), {}, 6, false, false, false, 0},
      {"continue after cursor", follow(4, 10), {5, 6}, 6, false, false, false, 3},
      {"cursor without run", follow(4, 10, std::nullopt), {5, 6}, 6, false, false, false, 3},
      {"exactly limit points is not truncated", follow(4, 2), {5, 6}, 6, false, false, false, 3},
      {"continue from the oldest", follow(2, 10), {3, 4, 5, 6}, 6, false, false, false, 5},
      {"truncated at limit", follow(2, 2), {3, 4}, 4, false, true, false, 3},
      {"limit 0 with new records", follow(2, 0), {}, 2, false, true, false, 1},
      {"cursor older than the oldest: gap", follow(1, 2), {5, 6}, 6, true, false, false, 3},
      {"gap with huge limit saturates", follow(0, kMaxSize), {3, 4, 5, 6}, 6, true, false, false, 5},
      {"gap with limit 0 still reads one", follow(0, 0), {}, 6, true, false, false, 1},
      {"cursor beyond the newest: reset", follow(9, 2), {5, 6}, 6, true, false, true, 3},
      {"another run: reset", follow(4, 2, kRun + 1), {5, 6}, 6, true, false, true, 3},
      {"another run at the newest: reset", follow(6, 1, 0), {6}, 6, true, false, true, 2},
  };
  // These hold in every case: run echoes the argument, the bounds report the held range 2..6, and
  // every per-point vector has one entry per point.
  for (const auto& c : cases) {
    const auto got = walk_series(ring, kRun, c.walk, kFields);
    EXPECT_EQ(got.sequence, c.points) << c.what;
    EXPECT_EQ(got.cursor, c.cursor) << c.what;
    EXPECT_EQ(got.gap, c.gap) << c.what;
    EXPECT_EQ(got.truncated, c.truncated) << c.what;
    EXPECT_EQ(got.reset, c.reset) << c.what;
    EXPECT_EQ(got.slots_read, c.slots_read) << c.what;
    EXPECT_EQ(got.run, kRun) << c.what;
    EXPECT_EQ(got.min_sequence, 2u) << c.what;
    EXPECT_EQ(got.max_sequence, 6u) << c.what;
    ASSERT_EQ(got.columns.size(), kFields.size()) << c.what;
    for (const auto& column : got.columns) EXPECT_EQ(column.size(), got.sequence.size()) << c.what;
    EXPECT_EQ(got.timestamp.size(), got.sequence.size()) << c.what;
    EXPECT_EQ(got.restart.size(), got.sequence.size()) << c.what;
  }
}

TEST_F(SeriesFixture, CellsPerPoint) {
  const auto got = walk_series(ring, kRun, samples(5), kFields);
  EXPECT_EQ(got.sequence, (Seqs{3, 4, 5, 6}));
  EXPECT_EQ(got.timestamp, (std::vector<std::int64_t>{1003, 1004, 1005, 1006}));
  // Sequence 2 is read only as the baseline, which gives point 3 its cell; only sequence 4 is
  // flagged as a restart.
  EXPECT_EQ(got.restart, (std::vector<bool>{false, true, false, false}));
  // Counter cells are absent exactly on the restart; gauges are always present.
  EXPECT_EQ(got.columns[0], (Cells{10, std::nullopt, 5, 12}));
  EXPECT_EQ(got.columns[1], (Cells{2, 3, 0, 5}));
  // packets_sent is absent on every ClientStats point, restart or not.
  EXPECT_EQ(got.columns[2], (Cells{std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(SeriesWalkBasics, EmptyRingAndNoFields) {
  auto ring = std::move(*RingBuffer<ClientStats>::create(4));
  // An empty ring gives a default response apart from run and one empty column per field; even a
  // cursor past anything held sets neither gap nor reset.
  auto got = walk_series(ring, 3, follow(5, 10), kFields);
  SeriesWalkResponse want;
  want.run = 3;
  want.columns.resize(kFields.size());
  EXPECT_EQ(got, want);

  ClientStats c{};
  c.uptime_ms = 1;
  ring.push(c);
  c.uptime_ms = 2;
  ring.push(c);
  // Two records with rising uptime and no fields give one point, sequence 1, and no columns.
  got = walk_series(ring, 3, samples(2), {});
  EXPECT_EQ(got.sequence, Seqs{1});
  EXPECT_TRUE(got.columns.empty());
}

TEST(SeriesWalkBasics, ServerCellsAndCounterFallingWithoutRestart) {
  auto ring = std::move(*RingBuffer<ServerStats>::create(4));
  ServerStats s{};
  s.uptime_ms = 1;
  s.packets_sent = 9;
  ring.push(s);
  s.uptime_ms = 2;
  s.packets_sent = 4;
  ring.push(s);
  const std::vector<SeriesField> fields = {{SeriesField::Counter{"packets_sent"}},
                                           {SeriesField::Gauge{"uptime_ms"}},
                                           {SeriesField::Gauge{"bogus"}}};
  const auto got = walk_series(ring, 0, samples(2), fields);
  // packets_sent falls from 9 to 4 while uptime rises, so the counter cell is 0 rather than
  // absent; the unknown gauge name also gives 0 for ServerStats.
  EXPECT_EQ(got.columns, (std::vector<Cells>{{0}, {2}, {0}}));
}

// A caller polling with its cursor while records arrive sees every interval exactly once, in
// order, as long as the ring has not overwritten its cursor; otherwise it is told of the gap.
TEST(SeriesWalkFollow, PollingLosesAndRepeatsNothing) {
  // A fixed seed keeps push counts, limits and uptime resets repeatable.
  std::mt19937_64 rng(11);
  for (std::size_t capacity : {4u, 9u, 64u}) {
    auto ring = std::move(*RingBuffer<ClientStats>::create(capacity));
    std::uint64_t uptime = 0;
    std::uint64_t cursor = 0;
    std::optional<std::uint64_t> run;
    Seqs seen;
    auto push_some = [&](std::uint64_t n) {
      for (std::uint64_t i = 0; i < n; ++i) {
        ClientStats c{};
        // About one record in eight resets uptime to 0, which is a restart, and two resets in a
        // row give an equal-uptime restart.
        uptime = rng() % 8 == 0 ? 0 : uptime + 1;
        c.uptime_ms = uptime;
        c.timestamp = static_cast<std::int64_t>(ring.next_sequence());
        ring.push(c);
      }
    };
    // Sequence 0 exists before the first poll, so the starting cursor of 0 is held.
    push_some(1);
    for (int poll = 0; poll < 200; ++poll) {
      push_some(rng() % 5);
      const std::size_t limit = rng() % 4;
      // The returned run is passed back on each poll, so reset must never fire.
      const auto got = walk_series(ring, kRun, follow(cursor, limit, run), kFields);
      ASSERT_FALSE(got.reset);
      if (got.gap) {
        // Repainted from the newest records: the caller starts over from there.
        ASSERT_LT(cursor, ring.oldest_sequence());
        ASSERT_LE(got.sequence.size(), limit);
        seen.assign(got.sequence.begin(), got.sequence.end());
      } else {
        for (std::size_t i = 0; i < got.sequence.size(); ++i) ASSERT_EQ(got.sequence[i], cursor + 1 + i);
        seen.insert(seen.end(), got.sequence.begin(), got.sequence.end());
        // Truncated holds exactly when the new cursor stops short of the newest sequence.
        ASSERT_EQ(got.truncated, got.cursor < ring.next_sequence() - 1);
      }
      if (!got.sequence.empty()) {
        ASSERT_EQ(got.cursor, got.sequence.back());
      }
      // Cursor and run from the response become the next poll's arguments, as a real poller would
      // carry them.
      cursor = got.cursor;
      run = got.run;
    }
    // Catch up, then every point seen since the last repaint is consecutive and ends at the newest.
    auto last = walk_series(ring, kRun, follow(cursor, kMaxSize, run), kFields);
    if (last.gap) seen.clear();
    seen.insert(seen.end(), last.sequence.begin(), last.sequence.end());
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1);
    EXPECT_EQ(seen.back(), ring.next_sequence() - 1);
  }
}

TEST(SeriesWalkDebug, DebugTexts) {
  // Optionals print as None or Some(...), and SeriesField variants print in tuple form with the
  // quoted field name.
  EXPECT_EQ(debug_text(follow(4, 2, std::nullopt)), "Follow { after: 4, limit: 2, run: None }");
  EXPECT_EQ(debug_text(samples(3)), "Samples { samples: 3 }");
  EXPECT_EQ(debug_text(kFields[1]), R"(Gauge("rtt_max_ns"))");
}

}  // namespace
}  // namespace kestrum::storage
