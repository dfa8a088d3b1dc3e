/*
 * Tests a single-value channel and a joinable task handle. OneShot<T>::make() yields a linked
 * sender and receiver. Each test covers one way the channel can end: a value is sent across
 * threads, the sender is dropped unsent, a value is sent before anyone waits, or the receiver
 * gives up first. The last test spawns two coroutines and awaits their handles in turn to read
 * whether each ended normally or by throwing.
 */
#include "platform/sync/oneshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "platform/sync/join.hpp"
#include "run_helpers.hpp"

namespace kestrum::platform {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using testing::Failures;
using testing::run_threads;
using testing::sleep_for;

TEST(OneShot, DeliversOneValueAcrossThreads) {
  asio::io_context ctx;
  auto [tx, rx] = OneShot<std::string>::make();
  std::optional<std::string> got;
  Failures failures;
  // The receiver waits on a strand while three threads run the context, and the sender's 5 ms
  // pause makes it likely the wait has begun before the value arrives.
  asio::co_spawn(
      asio::make_strand(ctx),
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> { got = co_await rx.receive(); },
      failures.handler());
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(tx.send("answer"));
    // The first send returns true and every later send returns false.
    EXPECT_FALSE(tx.send("again")) << "a one-shot sender is spent after one value";
  });
  run_threads(ctx, 3);
  sender.join();
  failures.rethrow();
  EXPECT_EQ(got, "answer");
}

TEST(OneShot, SenderDroppedUnsentGivesNone) {
  asio::io_context ctx;
  auto [tx, rx] = OneShot<int>::make();
  // Starting at 7 rather than empty shows that receive really assigned nullopt.
  std::optional<int> got{7};
  bool done = false;
  Failures failures;
  asio::co_spawn(
      ctx,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        got = co_await rx.receive();
        done = true;
      },
      failures.handler());
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Moving the sender into a local that dies at the end of the lambda drops it without sending.
    auto gone = std::move(tx);
  });
  run_threads(ctx, 2);
  dropper.join();
  failures.rethrow();
  EXPECT_TRUE(done);
  EXPECT_EQ(got, std::nullopt);
}

TEST(OneShot, ValueSentBeforeWaitingIsKept) {
  auto [tx, rx] = OneShot<int>::make();
  EXPECT_FALSE(rx.ready());
  EXPECT_TRUE(tx.send(3));
  { auto spent = std::move(tx); }  // dropping a spent sender does not erase the value
  EXPECT_TRUE(rx.ready());
  asio::io_context ctx;
  std::optional<int> got;
  asio::co_spawn(
      ctx, [&, &rx = rx]() -> asio::awaitable<void> { got = co_await rx.receive(); }, asio::detached);
  ctx.run();
  EXPECT_EQ(got, 3);
}

// A caller that times out stops waiting and drops its receiver; the sender's late send then
// fails quietly.
TEST(OneShot, CancelledWaitEndsAndLateSendFailsQuietly) {
  asio::io_context ctx;
  auto [tx, rx] = OneShot<int>::make();
  std::variant<std::optional<int>, std::monostate> outcome;
  bool timed_out = false;
  Failures failures;
  asio::co_spawn(
      asio::make_strand(ctx),
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        // The || operator gives a variant whose index 1 means the 20 ms sleep won and the receive
        // was cancelled.
        outcome = co_await (rx.receive() || sleep_for(std::chrono::milliseconds(20)));
        timed_out = outcome.index() == 1;
        // The receiver is destroyed inside the coroutine, so the channel has no receiver by the
        // time the test calls send below.
        auto dropped = std::move(rx);
      },
      failures.handler());
  run_threads(ctx, 2);
  failures.rethrow();
  EXPECT_TRUE(timed_out);
  // With no receiver left, send reports false instead of throwing.
  EXPECT_FALSE(tx.send(1));
}

TEST(JoinHandle, ReportsNormalAndFailedEnds) {
  asio::io_context ctx;
  auto ok = spawn_joinable(asio::make_strand(ctx), []() -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::milliseconds(5));
  }());
  auto bad = spawn_joinable(asio::make_strand(ctx), []() -> asio::awaitable<void> {
    co_await sleep_for(std::chrono::milliseconds(1));
    throw std::runtime_error("task failed");
  }());
  std::optional<bool> ok_result, bad_result;
  asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<void> {
        ok_result = co_await ok.wait();
        // The failing task ends at about 1 ms, long before it is awaited here, so its outcome must
        // be held until wait is called.
        bad_result = co_await bad.wait();
      },
      asio::detached);
  run_threads(ctx, 2);
  EXPECT_EQ(ok_result, true);
  // An exception thrown by the task is reported as false.
  EXPECT_EQ(bad_result, false);
}

}  // namespace
}  // namespace kestrum::platform
