/*
 * Checks fold_episodes, which walks the records a WindowSelection picks from a ClientStats or
 * ServerStats ring and folds consecutive intervals into a list of EpisodeFold values. Counter and
 * Gauge walks group matching intervals into runs, bridging up to `gap` misses, while a Session
 * walk reports restarts and Final events. The helpers build rings whose record s has timestamp
 * 1000 + s, so cep and gep can derive expected timestamps from sequences alone. Table cases
 * compare the whole episode list for one ring, walk and selection, and the later tests pin sum
 * saturation, empty rings and the debug_text format.
 */
#include <gtest/gtest.h>

#include <limits>

#include "storage/folds.hpp"

namespace kestrum::storage {
namespace {

using models::ClientStats;
using models::EventKind;
using models::ServerStats;
using Episodes = std::vector<EpisodeFold>;
using C = EpisodeFold::Counter;
using G = EpisodeFold::Gauge;

// Record s has timestamp 1000 + s; uptime rises by 10 per record unless `up` is given.
struct Row {
  // Every argument has a default and the constructor is implicit, so a brace list like {5} sets
  // only lost, {0, 10} adds rtt_max and {0, 0, 1} also forces the uptime.
  Row(std::uint64_t lost_ = 0, std::uint64_t rtt_max_ = 0, std::optional<std::uint64_t> up_ = std::nullopt,
      EventKind event_ = EventKind::Stats)
      : lost(lost_), rtt_max(rtt_max_), up(up_), event(event_) {}
  std::uint64_t lost;
  std::uint64_t rtt_max;
  // When set it replaces the running uptime; the cases here show that an uptime not above the
  // previous record's, equal included, makes the record a restart.
  std::optional<std::uint64_t> up;
  EventKind event;
};

RingBuffer<ClientStats> ring_of(std::initializer_list<Row> rows, std::size_t capacity = 32) {
  // The result of create is dereferenced without a check, so this helper relies on the small
  // capacities used here allocating.
  auto ring = std::move(*RingBuffer<ClientStats>::create(capacity));
  std::uint64_t uptime = 0;
  for (const auto& row : rows) {
    // Uptime carries forward from an explicit value, so {100, 0, 1} followed by {103} gives
    // uptimes 1 and then 11.
    uptime = row.up.value_or(uptime + 10);
    ClientStats c{};
    // next_sequence is read before push, so it is the sequence this record receives.
    c.timestamp = 1000 + static_cast<std::int64_t>(ring.next_sequence());
    c.uptime_ms = uptime;
    c.lost = row.lost;
    c.rtt_max_ns = row.rtt_max;
    c.event = row.event;
    ring.push(c);
  }
  return ring;
}

EpisodeWalk counter(std::uint64_t min_delta, std::uint64_t gap, std::string field = "lost") {
  // An interval matches when the field's delta is at least min_delta; up to `gap` consecutive
  // misses may sit inside one episode, and one more ends it.
  return {EpisodeWalk::Counter{std::move(field), min_delta, gap}};
}
EpisodeWalk gauge(std::uint64_t min_value, std::uint64_t gap, std::string field = "rtt_max_ns") {
  // An interval matches when the record's value is at least min_value; the GaugeRuns cases show
  // that a restart record never matches.
  return {EpisodeWalk::Gauge{std::move(field), min_value, gap}};
}
// A counter episode from sequence a to b; timestamps follow the sequences.
EpisodeFold cep(std::uint64_t a, std::uint64_t b, std::size_t intervals, std::uint64_t sum,
                std::uint64_t peak) {
  // Fields in order: first and last sequence, their timestamps, matching intervals, delta sum and
  // peak delta; bridged misses are not counted, so cep(1, 3, 2, 9, 5) spans three intervals but
  // counts two.
  return {C{a, b, 1000 + static_cast<std::int64_t>(a), 1000 + static_cast<std::int64_t>(b), intervals, sum,
            peak}};
}
EpisodeFold gep(std::uint64_t a, std::uint64_t b, std::size_t intervals, std::uint64_t peak) {
  // Same layout as cep minus the sum; peak is the highest matching value.
  return {G{a, b, 1000 + static_cast<std::int64_t>(a), 1000 + static_cast<std::int64_t>(b), intervals, peak}};
}

// No bounds at all, so every held record is selected.
const WindowSelection kAll{};

TEST(EpisodeFoldRuns, CounterRunsAndGaps) {
  // lost deltas per interval 1..: 5, 0, 4.
  auto mmm = ring_of({{0}, {5}, {5}, {9}});
  // lost deltas: 5, 0, 0, 0, 4.
  auto miss3 = ring_of({{0}, {5}, {5}, {5}, {5}, {9}});
  // lost deltas: 5, restart (even though lost rose), 3.
  auto restart = ring_of({{0}, {5}, {100, 0, 1}, {103}});
  // lost deltas: 2, 3, fell (0), 3.
  auto fell = ring_of({{0}, {2}, {5}, {1}, {4}});
  struct Case {
    const char* what;
    const RingBuffer<ClientStats>& ring;
    EpisodeWalk walk;
    WindowSelection selection;
    Episodes want;
  };
  // With mmm the deltas at sequences 1, 2 and 3 are 5, 0 and 4, so counter(3, 0) matches only 1
  // and 3, while gap 1 joins them into one episode with sum 9 and peak 5.
  const Case cases[] = {
      {"gap 0: match, miss, match gives two",
       mmm,
       counter(3, 0),
       kAll,
       {cep(1, 1, 1, 5, 5), cep(3, 3, 1, 4, 4)}},
      {"gap 1 bridges one miss", mmm, counter(3, 1), kAll, {cep(1, 3, 2, 9, 5)}},
      {"threshold is inclusive", mmm, counter(4, 0), kAll, {cep(1, 1, 1, 5, 5), cep(3, 3, 1, 4, 4)}},
      {"threshold above every delta", mmm, counter(6, 5), kAll, {}},
      {"threshold 0 matches flat intervals", mmm, counter(0, 0), kAll, {cep(1, 3, 3, 9, 5)}},
      {"three misses end a gap-2 episode",
       miss3,
       counter(1, 2),
       kAll,
       {cep(1, 1, 1, 5, 5), cep(5, 5, 1, 4, 4)}},
      {"gap 3 bridges three misses", miss3, counter(1, 3), kAll, {cep(1, 5, 2, 9, 5)}},
      {"restart ends the episode whatever the gap",
       restart,
       counter(1, 10),
       kAll,
       {cep(1, 1, 1, 5, 5), cep(3, 3, 1, 3, 3)}},
      {"falling counter is a delta of 0",
       fell,
       counter(1, 0),
       kAll,
       {cep(1, 2, 2, 5, 3), cep(4, 4, 1, 3, 3)}},
      {"not a counter: intervals ignored", mmm, counter(0, 0, "rtt_max_ns"), kAll, {}},
      {"other type's counter", mmm, counter(0, 0, "packets_sent"), kAll, {}},
      // Newest 2 = sequences 2, 3: one interval (delta 4); the baseline has none.
      {"newest mode starts at the baseline",
       mmm,
       counter(1, 0),
       {2, std::nullopt, std::nullopt},
       {cep(3, 3, 1, 4, 4)}},
      // Sequence 1 is inside and pairs with sequence 0 outside.
      {"window pairs with outside predecessor",
       mmm,
       counter(3, 0),
       {std::nullopt, 1001, 1002},
       {cep(1, 1, 1, 5, 5)}},
  };
  // The case's `what` is streamed as the failure message, so a broken row names itself.
  for (const auto& c : cases) EXPECT_EQ(fold_episodes(c.ring, c.walk, c.selection), c.want) << c.what;
}

TEST(EpisodeFoldRuns, GaugeRuns) {
  // rtt_max per record: 0, 10, 3, 12, (restart) 15, 11.
  auto ring = ring_of({{0, 0}, {0, 10}, {0, 3}, {0, 12}, {0, 15, 1}, {0, 11}});
  struct Case {
    const char* what;
    EpisodeWalk walk;
    WindowSelection selection;
    Episodes want;
  };
  // Sequence 4 restarts with uptime 1, so its value 15 joins no episode even though it clears
  // every threshold here; in newest-2 mode it is also the baseline.
  const Case cases[] = {
      {"gap 0", gauge(10, 0), kAll, {gep(1, 1, 1, 10), gep(3, 3, 1, 12), gep(5, 5, 1, 11)}},
      {"gap 1 bridges the dip, restart still ends", gauge(10, 1), kAll, {gep(1, 3, 2, 12), gep(5, 5, 1, 11)}},
      {"min_value itself matches", gauge(12, 0), kAll, {gep(3, 3, 1, 12)}},
      {"not a gauge: every interval misses", gauge(0, 0, "sent"), kAll, {}},
      {"newest mode ignores the baseline's value",
       gauge(10, 0),
       {2, std::nullopt, std::nullopt},
       {gep(5, 5, 1, 11)}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_episodes(ring, c.walk, c.selection), c.want) << c.what;
}

TEST(EpisodeFoldRuns, ServerGaugeFromPlainFields) {
  // Timestamps equal uptimes here rather than 1000 + s, which is why the expectation spells out a
  // G instead of using gep.
  auto ring = std::move(*RingBuffer<ServerStats>::create(4));
  for (std::uint64_t up : {5, 50, 60}) {
    ServerStats s{};
    s.timestamp = static_cast<std::int64_t>(up);
    s.uptime_ms = up;
    ring.push(s);
  }
  // The intervals ending at sequences 1 and 2 both reach 50, giving one episode of two intervals
  // with peak 60.
  EXPECT_EQ(fold_episodes(ring, gauge(50, 0, "uptime_ms"), kAll), (Episodes{{G{1, 2, 50, 60, 2, 60}}}));
}

TEST(EpisodeFoldRuns, CounterSumSaturates) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The counter climbs to the top, falls without a restart and climbs again.
  auto ring = ring_of({{0}, {kMax}, {0}, {kMax}});
  // The deltas are kMax, 0 for the fall, and kMax; a wrapping sum would give kMax - 1, so a sum of
  // kMax shows that the addition clamps.
  const auto got = fold_episodes(ring, counter(0, 0), kAll);
  ASSERT_EQ(got.size(), 1u);
  const auto& ep = std::get<C>(got[0].v);
  EXPECT_EQ(ep.intervals, 3u);
  EXPECT_EQ(ep.sum_delta, kMax);
  EXPECT_EQ(ep.peak_delta, kMax);
}

TEST(EpisodeFoldSession, RestartsAndFinals) {
  using R = EpisodeFold::Restart;
  using F = EpisodeFold::Final;
  const auto final = EventKind::Final;
  // 0: up 10. 1: up 20 final. 2: up 5 final (restart). 3: up 6. 4: up 6 (restart, equal uptime).
  // 5: up 7 final.
  auto ring =
      ring_of({{0, 0, 10}, {0, 0, 20, final}, {0, 0, 5, final}, {0, 0, 6}, {0, 0, 6}, {0, 0, 7, final}});
  // Takes no parameters; each restart interval yields a Restart carrying the previous and new
  // uptime and the record's event name, and otherwise each Final record yields a Final.
  const EpisodeWalk session{EpisodeWalk::Session{}};
  struct Case {
    const char* what;
    WindowSelection selection;
    Episodes want;
  };
  // Sequence 2 is both a restart and Final but appears only as Restart; sequence 0 and any
  // selection's baseline produce nothing because they have no interval.
  const Case cases[] = {
      {"all",
       kAll,
       {{F{1, 1001, 20}}, {R{2, 1002, 20, 5, "final"}}, {R{4, 1004, 6, 6, "stats"}}, {F{5, 1005, 7}}}},
      {"baseline gives nothing", {1, std::nullopt, std::nullopt}, {}},
      {"newest 2", {2, std::nullopt, std::nullopt}, {{F{5, 1005, 7}}}},
      {"window pairs with outside predecessor", {std::nullopt, 1002, 1002}, {{R{2, 1002, 20, 5, "final"}}}},
      {"oldest held has no interval", {std::nullopt, std::nullopt, 1000}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_episodes(ring, session, c.selection), c.want) << c.what;
}

TEST(EpisodeFoldSession, EmptyRingHasNoEpisodes) {
  auto ring = std::move(*RingBuffer<ClientStats>::create(3));
  // Each walk kind must give no episodes on a ring with no records; debug_text names the walk that
  // failed.
  for (const auto& walk : {counter(0, 0), gauge(0, 0), EpisodeWalk{EpisodeWalk::Session{}}}) {
    EXPECT_TRUE(fold_episodes(ring, walk, kAll).empty()) << debug_text(walk);
  }
}

TEST(EpisodeFoldDebug, DebugTexts) {
  // Optionals print as Some(...) or None, and strings are quoted inside the braces.
  EXPECT_EQ(debug_text(counter(2, 1)), R"(Counter { field: "lost", min_delta: 2, gap: 1 })");
  EXPECT_EQ(debug_text(gauge(7, 0)), R"(Gauge { field: "rtt_max_ns", min_value: 7, gap: 0 })");
  EXPECT_EQ(debug_text(EpisodeWalk{EpisodeWalk::Session{}}), "Session");
  EXPECT_EQ(debug_text(WindowSelection{3, std::nullopt, -4}),
            "WindowSelection { samples: Some(3), from: None, to: Some(-4) }");
  EXPECT_EQ(debug_text(EpisodeFold{EpisodeFold::Restart{2, 9, 20, 5, "final"}}),
            R"(Restart { sequence: 2, timestamp: 9, previous_uptime_ms: 20, uptime_ms: 5, event: "final" })");
}

}  // namespace
}  // namespace kestrum::storage
