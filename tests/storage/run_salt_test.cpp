#include "storage/run_salt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace kestrum::storage {
namespace {

using namespace std::chrono_literals;

TEST(RunValue, IsOneSplitMix64StepFromEpochXorSalt) {
  // Reference outputs of the generator's first step from states 0 and 1.
  EXPECT_EQ(run_value(0, 0), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(run_value(1, 0), 0x910A2DEC89025CC1ULL);
  EXPECT_EQ(run_value(1, 1), run_value(0, 0)) << "the state is epoch XOR salt";
  EXPECT_NE(run_value(1, 7), run_value(1, 8)) << "different salts give different runs for one epoch";
}

TEST(RunSalt, DrawsDifferentValues) {
  EXPECT_NE(draw_run_salt(), draw_run_salt());
  EXPECT_NE(fallback_run_salt(), 0u);
}

TEST(TagTables, EachTableDrawsItsOwnHashKey) {
  TagMap<int> first, second;
  first["LOCAL-REMOTE"] = 1;
  second["LOCAL-REMOTE"] = 2;
  // A tag hashes the same within a table and differently across tables (a 2^-64 chance aside).
  EXPECT_EQ(first.hash_function()("LOCAL-REMOTE"), first.hash_function()("LOCAL-REMOTE"));
  EXPECT_NE(first.hash_function()("LOCAL-REMOTE"), second.hash_function()("LOCAL-REMOTE"));
  EXPECT_NE(first.hash_function()("a"), first.hash_function()("b"));
  // Look-ups by string_view find what was stored under a string.
  EXPECT_EQ(first.find(std::string_view("LOCAL-REMOTE"))->second, 1);
  EXPECT_EQ(second.find(std::string_view("LOCAL-REMOTE"))->second, 2);
}

TEST(IdlePeriod, HalfTheTimeoutAtMostThirtySeconds) {
  const struct {
    std::chrono::nanoseconds timeout;
    std::optional<std::chrono::nanoseconds> period;
  } cases[] = {
      {0s, std::nullopt}, {1s, 500ms},
      {5s, 2500ms},       {59s, 29500ms},
      {60s, 30s},         {61s, 30s},
      {86400s, 30s},      {seconds_to_duration(std::numeric_limits<std::uint64_t>::max()), 30s},
  };
  for (const auto& c : cases) EXPECT_EQ(idle_check_period(c.timeout), c.period) << c.timeout.count();
}

TEST(IdlePeriod, ConfiguredSecondsSaturateInsteadOfOverflowing) {
  EXPECT_EQ(seconds_to_duration(86400), 86400s);
  EXPECT_EQ(seconds_to_duration(std::numeric_limits<std::uint64_t>::max()), std::chrono::nanoseconds::max());
  EXPECT_EQ(seconds_to_duration(9'223'372'037), std::chrono::nanoseconds::max());
  EXPECT_EQ(seconds_to_duration(9'223'372'036), 9'223'372'036s);
}

TEST(DebugDuration, UsesTheLargestUnitReached) {
  EXPECT_EQ(debug_duration(86400s), "86400s");
  EXPECT_EQ(debug_duration(1500ms), "1.5s");
  EXPECT_EQ(debug_duration(40ms), "40ms");
  EXPECT_EQ(debug_duration(0s), "0ns");
  EXPECT_EQ(debug_duration(std::chrono::microseconds(2)), "2µs");
}

// The dispatcher's decision on an idle report, from its two tables.
TEST(IdleVerdictTest, EpochAndForwardedCountsDecide) {
  SpawnEpochs epochs;
  ForwardedCounts forwarded;
  epochs.insert("a", 3);
  forwarded.record("a");
  forwarded.record("a");
  const struct {
    const char* tag;
    std::uint64_t epoch;
    std::uint64_t processed;
    IdleVerdict verdict;
  } cases[] = {
      {"a", 3, 2, IdleVerdict::Evict},   // everything forwarded was processed
      {"a", 3, 1, IdleVerdict::Skip},    // an insert is still on its way
      {"a", 2, 2, IdleVerdict::Zombie},  // an earlier life of the tag
      {"b", 1, 0, IdleVerdict::Zombie},  // a tag already gone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_idle_report(c.tag, c.epoch, c.processed, epochs, forwarded), c.verdict)
        << c.tag << c.epoch;
  }
  // A new life: the epoch is replaced and the forwarded count starts again.
  epochs.insert("a", 4);
  forwarded.reset("a");
  EXPECT_EQ(forwarded.get("a"), 0u);
  EXPECT_EQ(judge_idle_report("a", 4, 0, epochs, forwarded), IdleVerdict::Evict);
  EXPECT_EQ(judge_idle_report("a", 3, 0, epochs, forwarded), IdleVerdict::Zombie);
}

}  // namespace
}  // namespace kestrum::storage
