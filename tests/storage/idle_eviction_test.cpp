// Idle eviction end to end, with sub-second idle time-outs so the tests stay fast.
#include <gtest/gtest.h>

#include <algorithm>

#include "store_support.hpp"

namespace kestrum::storage {
namespace {

using namespace testing;
using Client = ClientDispatcher;
using std::chrono::milliseconds;

// Polls the tag listing until it is empty; false after ~2 s.
asio::awaitable<bool> wait_until_no_tags(const Client& d) {
  for (int i = 0; i < 200; ++i) {
    const auto tags = co_await list_tags(d);
    if (tags.empty()) co_return true;
    co_await sleep_for(milliseconds(10));
  }
  co_return false;
}

asio::awaitable<std::uint64_t> run_of(const Client& d, std::string tag) {
  command::SeriesWalk walk{SeriesWalk{SeriesWalk::Samples{2}}, {}};
  auto reply = co_await ask(d, std::move(tag), std::move(walk));
  co_return std::get<result::Series>(reply).response.run;
}

// An idle tag is evicted and logged; it comes back as a new life: sequence 0, the next epoch,
// another run value.
TEST(IdleEviction, IdleTagIsEvictedAndComesBackAsANewLife) {
  LogCapture logs;
  asio::io_context ctx;
  std::vector<EvictionRecord> evictions;
  std::uint64_t run1 = 0, run2 = 0, seq_after = 99;
  bool evicted = false;
  run(ctx, 4, [&]() -> asio::awaitable<void> {
    // Long enough that a loaded machine does not evict the tag between the calls below.
    auto d = Client::spawn(ctx.get_executor(), config(), milliseconds(250));
    co_await insert(d, "a", client(10, 1, 111));
    co_await insert(d, "a", client(20, 2, 222));
    run1 = co_await run_of(d, "a");
    evicted = co_await wait_until_no_tags(d);
    auto log_reply = co_await ask(d, "", command::Evictions{});
    evictions = std::get<result::Evictions>(log_reply).evictions;
    auto gone = co_await ask(d, "a", command::Newest{5});
    EXPECT_TRUE(std::holds_alternative<result::NotFound>(gone));
    seq_after = co_await insert(d, "a", client(5));
    run2 = co_await run_of(d, "a");
  });
  ASSERT_TRUE(evicted);
  ASSERT_EQ(evictions.size(), 1u);
  EXPECT_EQ(evictions[0].tag, "a");
  EXPECT_EQ(evictions[0].last_timestamp, 222);
  EXPECT_EQ(evictions[0].silence_secs, 0u);
  EXPECT_EQ(seq_after, 0u);
  EXPECT_NE(run1, run2);

  const auto evicted_lines = logs.with_message("Evicted idle actor");
  ASSERT_EQ(evicted_lines.size(), 1u);
  EXPECT_EQ(text(evicted_lines[0].at("tag")), "a");
  EXPECT_EQ(number(evicted_lines[0].at("count")), 0);
  EXPECT_EQ(logs.level_and_target("Evicted idle actor"),
            std::pair(std::string("INFO"), std::string("kestrum::storage::dispatcher")));
  const auto reported = logs.with_message("Actor idle timeout expired, notifying dispatcher");
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(number(reported[0].at("processed")), 2);
  const auto spawned = logs.with_message("Spawned new actor");
  ASSERT_EQ(spawned.size(), 2u);
  EXPECT_EQ(number(spawned[1].at("epoch")), 2);
  const auto started = logs.with_message("Actor task started");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(text(started[0].at("idle_timeout")), "250ms");
}

// Queries do not count as activity: a tag that is only read is still evicted.
TEST(IdleEviction, QueriesDoNotKeepATagAlive) {
  asio::io_context ctx;
  bool evicted = false;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(), milliseconds(60));
    co_await insert(d, "a", client(1));
    for (int i = 0; i < 300 && !evicted; ++i) {
      auto reply = co_await ask(d, "a", command::Status{});
      evicted = std::holds_alternative<result::NotFound>(reply);
      co_await sleep_for(milliseconds(5));
    }
  });
  EXPECT_TRUE(evicted);
}

// The eviction log keeps the newest 64 entries, oldest first.
TEST(IdleEviction, EvictionLogKeepsTheNewest64) {
  asio::io_context ctx;
  std::vector<EvictionRecord> evictions;
  run(ctx, 4, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(/*max_tags=*/100), milliseconds(30));
    co_await insert(d, "first", client(1));
    const bool first_gone = co_await wait_until_no_tags(d);
    EXPECT_TRUE(first_gone);
    for (int i = 0; i < 64; ++i) {
      std::string tag = "t" + std::to_string(i);
      co_await insert(d, std::move(tag), client(1));
    }
    const bool all_gone = co_await wait_until_no_tags(d);
    EXPECT_TRUE(all_gone);
    auto reply = co_await ask(d, "", command::Evictions{});
    evictions = std::get<result::Evictions>(reply).evictions;
  });
  ASSERT_EQ(evictions.size(), 64u);
  EXPECT_TRUE(std::none_of(evictions.begin(), evictions.end(), [](const auto& e) {
    return e.tag == "first";
  })) << "the 65th eviction pushed out the first";
}

// Idle eviction off: a tag lives on with no tick at all.
TEST(IdleEviction, ZeroTimeoutNeverEvicts) {
  LogCapture logs;
  asio::io_context ctx;
  std::vector<std::string> tags;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(), milliseconds(0));
    co_await insert(d, "a", client(1));
    co_await sleep_for(milliseconds(100));
    tags = co_await list_tags(d);
  });
  EXPECT_EQ(tags, std::vector<std::string>{"a"});
  EXPECT_TRUE(logs.with_message("Actor idle timeout expired, notifying dispatcher").empty());
}

// A ring that cannot be allocated refuses the insert with Busy instead of ending the process,
// and the store goes on serving.
TEST(IdleEviction, UnallocatableRingRefusesTheInsert) {
  LogCapture logs;
  asio::io_context ctx;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(4, /*buffer_length=*/std::uint64_t{1} << 62));
    auto reply = co_await ask(d, "huge", command::Insert<ClientStats>{client(1)});
    EXPECT_TRUE(std::holds_alternative<result::Busy>(reply));
    const auto tags = co_await list_tags(d);
    EXPECT_TRUE(tags.empty());
  });
  EXPECT_EQ(logs.level_and_target("Ring buffer allocation failed, insert refused"),
            std::pair(std::string("WARN"), std::string("kestrum::storage::dispatcher")));
}

}  // namespace
}  // namespace kestrum::storage
