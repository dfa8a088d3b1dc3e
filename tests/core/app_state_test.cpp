/*
 * Checks the call permit pool carried in SeriesBudgets and the shared application state.
 * try_acquire gives an optional permit that is empty once the count is reached. A permit goes back
 * to its pool when its last owner is destroyed: after a move, inside a coroutine that is torn down
 * while suspended, or after the budgets that issued it are gone. AppState is held through a shared
 * handle, and the two stores it owns keep answering until the last holder lets go; after that,
 * their task handles report that they ended.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <variant>
#include <vector>

namespace kestrum {
namespace {

namespace asio = boost::asio;

TEST(CallPermits, TryAcquireNeverExceedsTheCountAndReleasesOnDestruction) {
  // The third argument is the permit count; the first two are read back as the HTTP and MCP cell
  // limits.
  SeriesBudgets budgets(500000, 10000, 2);
  EXPECT_EQ(budgets.http_max_cells, 500000u);
  EXPECT_EQ(budgets.mcp_max_cells, 10000u);
  auto a = budgets.call_permits->try_acquire();
  auto b = budgets.call_permits->try_acquire();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(budgets.call_permits->try_acquire()) << "a third call is refused at once";

  a.reset();
  auto c = budgets.call_permits->try_acquire();
  ASSERT_TRUE(c) << "a finished call returns its permit";

  // Moving a permit moves the obligation: it is returned once, by its last owner.
  CallPermit moved = std::move(*b);
  // b still holds a moved-from permit, and resetting it must return nothing: c and moved are both
  // out, so none of the two permits is free.
  b.reset();
  EXPECT_EQ(budgets.call_permits->available(), 0u);
  { CallPermit gone = std::move(moved); }
  // Only c is still held, so one of the two permits is free again.
  EXPECT_EQ(budgets.call_permits->available(), 1u);

  // A permit may outlive the budgets that issued it.
  auto pool = budgets.call_permits;
  // pool is its own copy of the shared pointer, so the pool outlives budgets being moved from and
  // destroyed below.
  std::optional<CallPermit> late = pool->try_acquire();
  ASSERT_TRUE(late);
  { SeriesBudgets dropped = std::move(budgets); }
  // late goes back to the pool that the copied pointer keeps alive; with c still held, that makes
  // one free permit.
  late.reset();
  EXPECT_EQ(pool->available(), 1u);
}

TEST(CallPermits, ConcurrentCallersNeverHoldMoreThanTheCount) {
  constexpr std::uint64_t kPermits = 3;
  auto pool = std::make_shared<CallPermits>(kPermits);
  // held counts permits in use at this instant, most keeps its peak, and granted counts successful
  // acquisitions.
  std::atomic<int> held{0}, most{0}, granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (auto permit = pool->try_acquire()) {
          const int now = ++held;
          int seen = most.load();
          // On failure compare_exchange_weak reloads seen, so the loop ends once most is at least
          // now.
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          ++granted;
          --held;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The peak of simultaneous holders is what is under test; granted above zero shows that not
  // every attempt was refused.
  EXPECT_LE(most.load(), static_cast<int>(kPermits));
  EXPECT_GT(granted.load(), 0);
  // Every permit is back once all threads have joined.
  EXPECT_EQ(pool->available(), kPermits);
}

TEST(CallPermits, ACancelledCallGivesItsPermitBack) {
  auto pool = std::make_shared<CallPermits>(1);
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [pool]() -> asio::awaitable<void> {
          // The permit lives in the coroutine frame, and a timer set to time_point::max never
          // fires, so the call stays suspended while holding it.
          auto permit = pool->try_acquire();
          asio::steady_timer forever(co_await asio::this_coro::executor,
                                     asio::steady_timer::time_point::max());
          co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
    // Twenty milliseconds lets the coroutine reach its wait; run_for then returns with the frame
    // still suspended.
    ctx.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool->available(), 0u) << "the running call holds the permit";
  }  // the io_context goes, destroying the suspended call
  EXPECT_EQ(pool->available(), 1u);
}

TEST(AppState, ReleasingTheLastReferenceEndsBothStores) {
  asio::io_context ctx;
  storage::DispatcherConfig config{4, 8, 0, 16, 16};
  bool client_ended = false, server_ended = false, answered_while_shared = false;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        auto client = storage::ClientDispatcher::spawn(ctx.get_executor(), config);
        auto server = storage::ServerDispatcher::spawn(ctx.get_executor(), config);
        // The task handles are taken before the dispatchers move into AppState, so each store's
        // end can still be awaited afterwards.
        auto client_task = client.take_handle();
        auto server_task = server.take_handle();
        AppStateHandle state = std::make_shared<const AppState>(
            AppState{SeriesBudgets(500000, 10000, 4), std::nullopt, std::move(server), std::move(client), 5,
                     1000000, 360, 4096, 8, true});
        AppStateHandle other = state;
        state.reset();
        // Another holder keeps the stores running.
        auto reply = co_await other->client_dispatcher.send("", storage::command::ListTags{});
        // A reply holding Tags shows the client store still answered after the first handle was
        // dropped.
        answered_while_shared = reply.has_value() && std::holds_alternative<storage::result::Tags>(*reply);
        other.reset();
        // wait yields true once the store's task has ended; this is expected after other.reset()
        // released the last AppState and both dispatchers with it.
        client_ended = co_await client_task->wait();
        server_ended = co_await server_task->wait();
      },
      asio::detached);
  // Ten seconds bounds the run if a store never ends; the flags then stay false and the checks
  // below fail.
  ctx.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(answered_while_shared);
  EXPECT_TRUE(client_ended);
  EXPECT_TRUE(server_ended);
}

}  // namespace
}  // namespace kestrum
