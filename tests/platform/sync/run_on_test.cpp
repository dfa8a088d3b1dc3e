#include "platform/sync/run_on.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "run_helpers.hpp"

namespace kestrum::platform {
namespace {

namespace asio = boost::asio;
using testing::Failures;

// A caller's context run by the test's thread and an apart context on a thread of its own.
struct TwoContexts {
  TwoContexts() : guard(asio::make_work_guard(apart)), apart_thread([this] { apart.run(); }) {}
  ~TwoContexts() {
    guard.reset();
    apart_thread.join();
  }
  asio::io_context caller;
  asio::io_context apart;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread apart_thread;
};

TEST(RunOn, RunsApartAndResumesTheCallerOnItsOwnThreadWithTheResultOrTheException) {
  TwoContexts c;
  const auto caller_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  std::thread::id resumed_on;
  std::string value;
  bool void_ran = false;
  std::string thrown;
  Failures failures;
  asio::co_spawn(
      c.caller,
      [&]() -> asio::awaitable<void> {
        value = co_await run_on(c.apart.get_executor(), [&] {
          ran_on = std::this_thread::get_id();
          return std::string("ranked");
        });
        resumed_on = std::this_thread::get_id();
        co_await run_on(c.apart.get_executor(), [&] { void_ran = true; });
        try {
          co_await run_on(c.apart.get_executor(), []() -> int { throw std::runtime_error("out of memory"); });
        } catch (const std::runtime_error& e) {
          thrown = e.what();
        }
      },
      failures.handler());
  c.caller.run();
  failures.rethrow();
  EXPECT_EQ(value, "ranked");
  EXPECT_EQ(ran_on, c.apart_thread.get_id());
  EXPECT_EQ(resumed_on, caller_thread);
  EXPECT_TRUE(void_ran);
  EXPECT_EQ(thrown, "out of memory");
}

TEST(RunOn, TheCallersThreadServesOtherWorkWhileTheFunctionRuns) {
  TwoContexts c;
  std::atomic<bool> other_work_ran{false};
  bool seen_by_function = false;
  Failures failures;
  asio::co_spawn(
      c.caller,
      [&]() -> asio::awaitable<void> {
        co_await run_on(c.apart.get_executor(), [&] {
          // Waits for work queued on the caller's thread after this call began: it can only run
          // if that thread is not the one running this function.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!other_work_ran && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
          seen_by_function = other_work_ran;
        });
      },
      failures.handler());
  asio::post(c.caller, [&] { other_work_ran = true; });
  c.caller.run();
  failures.rethrow();
  EXPECT_TRUE(seen_by_function);
}

}  // namespace
}  // namespace kestrum::platform
