// The actor's window totals against a recomputation from the records it holds, after every
// insert, for rings that wrap, with restarts and counters that fall without a restart.
#include <gtest/gtest.h>

#include "store_support.hpp"

namespace kestrum::storage {
namespace {

using namespace testing;

// The growth of `sent` and `lost` summed over held consecutive pairs whose uptime increased.
std::pair<std::uint64_t, std::uint64_t> recompute(const std::vector<models::Record<ClientStats>>& held) {
  std::uint64_t sent = 0, lost = 0;
  for (std::size_t i = 1; i < held.size(); ++i) {
    const auto& a = held[i - 1].data;
    const auto& b = held[i].data;
    if (b.uptime_ms <= a.uptime_ms) continue;
    sent += b.sent >= a.sent ? b.sent - a.sent : 0;
    lost += b.lost >= a.lost ? b.lost - a.lost : 0;
  }
  return {sent, lost};
}

TEST(WindowTotals, MatchTheHeldIntervalsAfterEveryInsert) {
  // uptime, sent, lost: a restart at the 5th record, `lost` falling without a restart at the
  // 8th, equal uptimes at the 10th.
  const std::vector<std::array<std::uint64_t, 3>> posts{
      {10, 5, 0},  {20, 9, 1},  {30, 20, 1}, {40, 21, 4}, {5, 2, 0},    {15, 7, 0},
      {25, 30, 6}, {35, 31, 2}, {45, 40, 3}, {45, 41, 9}, {55, 60, 10}, {65, 61, 10},
  };
  for (std::uint64_t capacity : {1, 2, 3, 5}) {
    asio::io_context ctx;
    run(ctx, 2, [&]() -> asio::awaitable<void> {
      auto d = ClientDispatcher::spawn(ctx.get_executor(), config(4, capacity));
      for (std::size_t i = 0; i < posts.size(); ++i) {
        ClientStats r = client(posts[i][0], posts[i][1], static_cast<std::int64_t>(i));
        r.lost = posts[i][2];
        co_await insert(d, "t", r);
        auto dump = co_await ask(d, "t", command::Dump{});
        const auto held = std::get<result::Ok<ClientStats>>(dump).response.records;
        auto status = co_await ask(d, "t", command::Status{});
        const auto totals = std::get<result::Status<ClientStats>>(status).response.totals;
        const auto [sent, lost] = recompute(held);
        EXPECT_EQ(totals.sent, sent) << "capacity " << capacity << " after insert " << i;
        EXPECT_EQ(totals.lost, lost) << "capacity " << capacity << " after insert " << i;
        EXPECT_EQ(totals.received, 0u);
      }
    });
  }
}

}  // namespace
}  // namespace kestrum::storage
