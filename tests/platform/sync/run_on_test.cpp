#include "platform/sync/run_on.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "run_helpers.hpp"

namespace kestrum::platform {
namespace {

namespace asio = boost::asio;
using testing::Failures;

// A caller's context run by the test's thread and an apart context on threads of its own.
struct TwoContexts {
  explicit TwoContexts(int apart_threads = 1) : guard(asio::make_work_guard(apart)) {
    for (int i = 0; i < apart_threads; ++i) pool.emplace_back([this] { apart.run(); });
    apart_thread = pool.front().get_id();
  }
  ~TwoContexts() {
    guard.reset();
    for (auto& t : pool) t.join();
  }
  asio::io_context caller;
  asio::io_context apart;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> pool;
  std::thread::id apart_thread;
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
  EXPECT_EQ(ran_on, c.apart_thread);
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

// A caller cancelled (as a request time-out does) at each moment of the call, the function on a
// context of two threads. Forwarded to that context, the cancellation would be delivered there after
// the function ends, where it escapes the thread (the process ends) or touches the caller's freed
// cancellation slot (the sanitizers see it). Instead the function never starts for a caller already
// cancelled, and otherwise runs to its end with the caller resuming on its result.
TEST(RunOn, ACallersCancellationNeverReachesTheOtherExecutor) {
  enum class When { BeforeTheCall, WhileItRuns, JustAfterItEnds };
  struct Case {
    When when;
    bool runs;
  };
  const Case cases[] = {
      {When::BeforeTheCall, false}, {When::WhileItRuns, true}, {When::JustAfterItEnds, true}};
  constexpr int kRounds = 50;  // the moments race with the two threads' hand-offs: try each often
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    TwoContexts contexts(2);
    for (int round = 0; round < kRounds; ++round) {
      asio::cancellation_signal cancel;
      std::atomic<bool> emitted{false};
      auto emit = [&] {
        cancel.emit(asio::cancellation_type::terminal);
        emitted = true;
      };
      bool ran = false;
      int value = 0;
      bool aborted = false;
      bool later_wait_aborted = false;
      Failures failures;
      asio::co_spawn(
          contexts.caller,
          [&]() -> asio::awaitable<void> {
            if (c.when == When::BeforeTheCall) emit();
            try {
              value = co_await run_on(contexts.apart.get_executor(), [&] {
                ran = true;
                asio::post(contexts.caller, emit);
                if (c.when == When::WhileItRuns) {
                  // Ends only once the caller's thread has delivered the cancellation.
                  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                  while (!emitted && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
                }
                return 7;
              });
            } catch (const boost::system::system_error& e) {
              aborted = e.code() == asio::error::operation_aborted;
            }
            try {
              co_await testing::sleep_for(std::chrono::milliseconds(1));
            } catch (const boost::system::system_error& e) {
              later_wait_aborted = e.code() == asio::error::operation_aborted;
            }
            // As the request time-out does before it answers: the task then ends cleanly.
            co_await asio::this_coro::reset_cancellation_state();
          },
          asio::bind_cancellation_slot(cancel.slot(), failures.handler()));
      contexts.caller.run();
      contexts.caller.restart();
      failures.rethrow();
      ASSERT_TRUE(emitted);
      ASSERT_EQ(ran, c.runs);
      ASSERT_EQ(aborted, !c.runs);
      if (c.runs) {
        ASSERT_EQ(value, 7);
      }
      ASSERT_TRUE(later_wait_aborted) << "the caller still sees its own cancellation";
    }
  }
}

}  // namespace
}  // namespace kestrum::platform
