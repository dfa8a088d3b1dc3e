#include "platform/sync/mailbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/sync/oneshot.hpp"
#include "platform/sync/wakeup.hpp"
#include "run_helpers.hpp"

namespace kestrum::platform {
namespace {

namespace asio = boost::asio;
using testing::Failures;
using testing::run_threads;

TEST(Mailbox, RefusedPushHandsTheItemBack) {
  auto [tx, rx] = Mailbox<std::unique_ptr<int>>::make(2);
  EXPECT_TRUE(tx.try_push(std::make_unique<int>(1)).ok());
  EXPECT_TRUE(tx.try_push(std::make_unique<int>(2)).ok());

  auto full = tx.try_push(std::make_unique<int>(3));
  EXPECT_EQ(full.status, PushStatus::Full);
  ASSERT_TRUE(full.returned && *full.returned);
  EXPECT_EQ(**full.returned, 3);

  // Taking one makes room for exactly one more; order is first in, first out.
  auto first = rx.try_pop();
  ASSERT_TRUE(first.item);
  EXPECT_EQ(**first.item, 1);
  EXPECT_TRUE(tx.try_push(std::move(*full.returned)).ok());
  EXPECT_EQ(tx.try_push(std::make_unique<int>(4)).status, PushStatus::Full);

  // With the receiver gone every push is refused as closed, still handing the item back.
  { auto gone = std::move(rx); }
  auto closed = tx.try_push(std::make_unique<int>(5));
  EXPECT_EQ(closed.status, PushStatus::Closed);
  ASSERT_TRUE(closed.returned && *closed.returned);
  EXPECT_EQ(**closed.returned, 5);
  EXPECT_TRUE(tx.closed());
}

TEST(Mailbox, HugeCapacityCostsNothingUpFront) {
  auto [tx, rx] = Mailbox<int>::make(static_cast<std::size_t>(-1));
  EXPECT_TRUE(tx.try_push(7).ok());
  EXPECT_EQ(rx.size(), 1u);
}

TEST(Mailbox, ReceiverDrainsAfterTheLastSenderIsGone) {
  auto [tx, rx] = Mailbox<int>::make(8);
  auto copy = tx;
  ASSERT_TRUE(tx.try_push(1).ok());
  ASSERT_TRUE(copy.try_push(2).ok());
  { auto a = std::move(tx); }
  EXPECT_FALSE(rx.try_pop().closed) << "one sender is still alive";
  ASSERT_TRUE(rx.size() == 1);
  ASSERT_TRUE(copy.try_push(3).ok());
  { auto b = std::move(copy); }

  asio::io_context ctx;
  std::vector<int> got;
  bool ended = false;
  Failures failures;
  asio::co_spawn(
      ctx,
      [&, &rx = rx]() -> asio::awaitable<void> {
        while (auto item = co_await rx.async_pop()) got.push_back(*item);
        ended = true;
      },
      failures.handler());
  ctx.run();
  failures.rethrow();
  EXPECT_EQ(got, (std::vector<int>{2, 3}));
  EXPECT_TRUE(ended);
  EXPECT_TRUE(rx.try_pop().closed);
}

TEST(Mailbox, CloseWakesAWaitingReceiver) {
  asio::io_context ctx;
  auto [tx, rx] = Mailbox<int>::make(4);
  std::atomic<bool> waiting{false};
  std::optional<int> last{42};
  Failures failures;
  asio::co_spawn(
      asio::make_strand(ctx),
      [&, &rx = rx]() -> asio::awaitable<void> {
        waiting = true;
        last = co_await rx.async_pop();
      },
      failures.handler());
  // The sender is dropped from another thread while the receiver waits.
  std::thread closer([&, tx = std::move(tx)]() mutable {
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    { auto gone = std::move(tx); }
  });
  run_threads(ctx, 3);
  closer.join();
  failures.rethrow();
  EXPECT_EQ(last, std::nullopt);
}

TEST(Mailbox, DroppingTheReceiverDestroysQueuedItems) {
  // Queued reply channels must die with the queue, or their callers would wait for ever.
  auto [tx, rx] = Mailbox<OneShot<int>::Sender>::make(4);
  auto [reply_tx, reply_rx] = OneShot<int>::make();
  ASSERT_TRUE(tx.try_push(std::move(reply_tx)).ok());
  EXPECT_FALSE(reply_rx.ready());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(reply_rx.ready());
  asio::io_context ctx;
  auto got = asio::co_spawn(ctx, reply_rx.receive(), asio::use_future);
  ctx.run();
  EXPECT_EQ(got.get(), std::nullopt);
}

// Many producers on their own strands, one consumer, an io_context on several threads: every
// item arrives exactly once and each producer's items arrive in the order it pushed them.
TEST(Mailbox, ManyProducersOnManyThreads) {
  constexpr int kProducers = 8;
  constexpr int kItems = 2000;
  asio::io_context ctx;
  auto [tx, rx] = Mailbox<std::pair<int, int>>::make(16);
  Failures failures;
  std::atomic<int> full_seen{0};

  for (int p = 0; p < kProducers; ++p) {
    asio::co_spawn(
        asio::make_strand(ctx),
        [p, tx = tx, &full_seen]() -> asio::awaitable<void> {
          for (int i = 0; i < kItems;) {
            auto r = tx.try_push({p, i});
            if (r.ok()) {
              ++i;
              continue;
            }
            EXPECT_EQ(r.status, PushStatus::Full);
            EXPECT_EQ(r.returned, (std::pair<int, int>{p, i}));
            ++full_seen;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
        },
        failures.handler());
  }
  { auto mine = std::move(tx); }  // the queue closes when the last producer ends

  std::map<int, int> next;
  int total = 0;
  asio::co_spawn(
      asio::make_strand(ctx),
      [&, &rx = rx]() -> asio::awaitable<void> {
        while (auto item = co_await rx.async_pop()) {
          EXPECT_EQ(item->second, next[item->first]) << "producer " << item->first;
          next[item->first] = item->second + 1;
          ++total;
        }
      },
      failures.handler());

  run_threads(ctx, 4);
  failures.rethrow();
  EXPECT_EQ(total, kProducers * kItems);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kItems);
}

// Two mailboxes ringing one doorbell: the task wakes for either and takes the primary queue
// first, and nothing is lost while it waits for both.
TEST(Mailbox, SharedDoorbellLetsATaskPreferItsPrimaryQueue) {
  asio::io_context ctx;
  auto strand = asio::make_strand(ctx);
  Wakeup wakeup(strand);
  auto [primary_tx, primary_rx] = Mailbox<std::string>::make(64, wakeup.doorbell());
  auto [secondary_tx, secondary_rx] = Mailbox<std::string>::make(64, wakeup.doorbell());

  // Both queues hold items before the task runs: every primary item goes first.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(secondary_tx.try_push("s" + std::to_string(i)).ok());
    ASSERT_TRUE(primary_tx.try_push("p" + std::to_string(i)).ok());
  }
  std::vector<std::string> order;
  std::atomic<int> taken{0};
  Failures failures;
  asio::co_spawn(
      strand,
      [&, &primary_rx = primary_rx, &secondary_rx = secondary_rx]() -> asio::awaitable<void> {
        for (;;) {
          if (auto r = primary_rx.try_pop(); r.item) {
            order.push_back(*r.item);
            ++taken;
            continue;
          } else if (r.closed) {
            co_return;
          }
          if (auto r = secondary_rx.try_pop(); r.item) {
            order.push_back(*r.item);
            ++taken;
            continue;
          }
          co_await wakeup.wait();
        }
      },
      failures.handler());

  // Later pushes from another thread, to the secondary queue only, then the close: each once the
  // task has taken everything before it, however slowly the task's thread is scheduled.
  const auto until_taken = [&](int n) {
    while (taken < n) std::this_thread::yield();
  };
  std::thread late([&, s = std::move(secondary_tx), p = std::move(primary_tx)]() mutable {
    until_taken(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // most likely waiting by now
    ASSERT_TRUE(s.try_push("late").ok());
    until_taken(7);
    { auto gone = std::move(p); }
  });
  run_threads(ctx, 2);
  late.join();
  failures.rethrow();
  EXPECT_EQ(order, (std::vector<std::string>{"p0", "p1", "p2", "s0", "s1", "s2", "late"}));
}

TEST(Wakeup, DeadlineWakesAndRingWakesEarlier) {
  asio::io_context ctx;
  auto strand = asio::make_strand(ctx);
  Failures failures;
  std::chrono::steady_clock::duration by_deadline{}, by_ring{};
  std::thread ringer;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        Wakeup wakeup(strand);
        auto t0 = std::chrono::steady_clock::now();
        co_await wakeup.wait(t0 + std::chrono::milliseconds(30));
        by_deadline = std::chrono::steady_clock::now() - t0;

        t0 = std::chrono::steady_clock::now();
        ringer = std::thread([bell = wakeup.doorbell()] {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          bell->ring();
        });
        co_await wakeup.wait(t0 + std::chrono::seconds(30));
        by_ring = std::chrono::steady_clock::now() - t0;
      },
      failures.handler());
  run_threads(ctx, 2);
  ringer.join();
  failures.rethrow();
  EXPECT_GE(by_deadline, std::chrono::milliseconds(30));
  EXPECT_LT(by_ring, std::chrono::seconds(5)) << "the ring, not the far deadline, ended the wait";
}

}  // namespace
}  // namespace kestrum::platform
