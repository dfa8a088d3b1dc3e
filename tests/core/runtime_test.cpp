// The runtime's threads: how many processors it counts, how processors are shared between
// workers and the stores, that each worker keeps to a processor of its own, that work posted to
// any context runs, and that tearing down with work still queued across contexts is safe (a
// handler dropped from one context may own a timer of another).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime.hpp"
#include "storage/dispatcher.hpp"
#include "support/log_capture.hpp"

namespace kestrum {
namespace {

namespace asio = boost::asio;

TEST(Runtime, SharesProcessorsBetweenWorkersAndTheStores) {
  struct Case {
    unsigned processors;
    std::size_t workers;
    bool stores_apart;
  };
  const Case cases[] = {{0, 1, false}, {1, 1, false}, {2, 2, true}, {3, 3, true}, {4, 4, true}, {8, 8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    Runtime rt(c.processors);
    const auto workers = rt.worker_executors();
    ASSERT_EQ(workers.size(), c.workers);
    std::set<const asio::execution_context*> contexts;
    for (const auto& w : workers) contexts.insert(&asio::query(w, asio::execution::context));
    EXPECT_EQ(contexts.size(), c.workers);  // one context per worker
    EXPECT_EQ(&asio::query(workers.front(), asio::execution::context), &rt.main());
    const bool apart = !contexts.contains(&rt.store_executor().context());
    EXPECT_EQ(apart, c.stores_apart);
  }
}

// The processors the calling thread may run on.
std::set<int> own_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.insert(i);
  }
  return out;
}

// The count follows the affinity, not the machine: a thread kept to one processor sees one.
TEST(Runtime, SizesByTheProcessorsThisProcessMayRunOn) {
  const std::set<int> all = own_processors();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(usable_processors(), all.size());

  unsigned narrowed = 0;
  std::thread one([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(*all.begin(), &set);
    ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof set, &set), 0);
    narrowed = usable_processors();
  });
  one.join();
  EXPECT_EQ(narrowed, 1u);
}

TEST(Runtime, PinsEachWorkerToAProcessorOfItsOwnAndLeavesTheStoresFree) {
  const std::set<int> all = own_processors();
  if (all.size() < 2) GTEST_SKIP() << "needs two processors";
  const auto ask = [](const asio::any_io_executor& ex) {
    std::promise<std::set<int>> seen;
    auto answer = seen.get_future();
    asio::post(ex, [&seen] { seen.set_value(own_processors()); });
    return answer.get();
  };

  Runtime rt(static_cast<unsigned>(all.size()));
  rt.start();
  std::set<int> taken;
  for (const auto& w : rt.worker_executors()) {
    const std::set<int> mine = ask(w);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_TRUE(all.contains(*mine.begin()));
    taken.insert(*mine.begin());
  }
  EXPECT_EQ(taken, all);  // a processor each, none shared
  EXPECT_EQ(ask(rt.store_executor()), all);

  // With fewer workers than processors, nothing is pinned.
  Runtime fewer(static_cast<unsigned>(all.size() - 1));
  fewer.start();
  EXPECT_EQ(ask(fewer.worker_executors().front()), all);
}

TEST(Runtime, RunsWorkOnEveryContextAndTearsDownWithWorkQueuedAcrossContexts) {
  std::atomic<int> ran{0};
  {
    Runtime rt(3);  // three workers and the stores
    rt.start();
    for (const auto& w : rt.worker_executors()) asio::post(w, [&] { ++ran; });
    asio::post(rt.store_executor(), [&] { ++ran; });
    for (int i = 0; i < 500 && ran.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(ran.load(), 4);
    rt.stop();
    // Queued after the threads stopped, never run: each handler owns a timer of another context,
    // which must still exist when the handler is dropped.
    const auto workers = rt.worker_executors();
    for (std::size_t i = 0; i < workers.size(); ++i) {
      auto timer =
          std::make_shared<asio::steady_timer>(workers[(i + 1) % workers.size()], std::chrono::hours(1));
      timer->async_wait([timer](const boost::system::error_code&) {});
      asio::post(workers[i], [timer, &ran] { ++ran; });
    }
    auto store_timer = std::make_shared<asio::steady_timer>(workers.back(), std::chrono::hours(1));
    asio::post(rt.store_executor(), [store_timer, &ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 4);
}

// What `fn` gives on a thread of `executor`'s context, waited for.
template <typename Executor, typename F>
auto on_thread_of(const Executor& executor, F fn) {
  std::promise<decltype(fn())> value;
  auto seen = value.get_future();
  asio::post(executor, [&value, &fn] { value.set_value(fn()); });
  return seen.get();
}

TEST(Runtime, FoldThreadsOnePerWorkerAtTheBatchPolicy) {
  Runtime rt(2);
  EXPECT_EQ(rt.fold_threads(), rt.worker_executors().size());
  rt.start();
  const auto policy = [] { return ::sched_getscheduler(0); };
  // Batch, never idle: on a host that other programs keep busy an idle thread would never fold.
  EXPECT_EQ(on_thread_of(rt.fold_executor(), policy), SCHED_BATCH);
  EXPECT_EQ(on_thread_of(rt.store_executor(), policy), SCHED_OTHER) << "only the fold threads are batch work";
}

// The kernel's view of a thread's slice: sched_getattr(2), which the C library does not wrap.
std::uint64_t own_slice_ns() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return 0;
  return attr.runtime;
}

// The workers and the stores' thread ask for a short slice, so that one woken by a request takes its
// processor from a fold thread sooner; the fold threads keep the default. A kernel without
// per-thread slices reports none, and then there is nothing to see.
TEST(Runtime, ServingThreadsAskForAShortSlice) {
  Runtime rt(2);
  rt.start();
  const std::uint64_t worker = on_thread_of(rt.worker_executors().back(), own_slice_ns);
  const std::uint64_t store = on_thread_of(rt.store_executor(), own_slice_ns);
  const std::uint64_t fold = on_thread_of(rt.fold_executor(), own_slice_ns);
  if (worker == 0 && fold == 0) GTEST_SKIP() << "this kernel reports no slices";
  EXPECT_EQ(worker, 100'000u);
  EXPECT_EQ(store, 100'000u);
  EXPECT_GT(fold, 100'000u);
}

// A fold task that throws is logged, and every fold thread goes on serving: one failed query must
// not end the process and every record with it.
TEST(Runtime, AFoldTaskThatThrowsIsLoggedAndTheFoldThreadsGoOn) {
  testing::LogCapture capture;
  Runtime rt(2);
  rt.start();
  const std::size_t throwers = rt.fold_threads() + 1;  // more than the threads: each has thrown once
  for (std::size_t i = 0; i < throwers; ++i) {
    asio::post(rt.fold_executor(), [] { throw std::runtime_error("fold failed"); });
  }
  std::promise<void> after;
  auto ran = after.get_future();
  asio::post(rt.fold_executor(), [&after] { after.set_value(); });
  ASSERT_EQ(ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  rt.stop();
  std::size_t logged = 0;
  for (const auto& e : capture.events()) {
    if (e.message == "Fold task failed; the fold thread goes on") {
      EXPECT_EQ(e.level, "ERROR");
      EXPECT_EQ(e.fields.at("error").as_string(), "fold failed");
      ++logged;
    }
  }
  EXPECT_EQ(logged, throwers);
}

// Dumps handed to the fold threads, some under way and some queued, when the runtime stops:
// the stop waits for the folds under way and the teardown drops the rest with their actors and
// callers, without touching anything already gone (the sanitizers watch).
TEST(Runtime, StopsWithStoreFoldsUnderWayAndQueued) {
  using storage::ClientDispatcher;
  constexpr int kTags = 3;
  constexpr std::uint64_t kRecords = 3000;
  Runtime rt(2);
  rt.start();
  auto store = std::make_shared<ClientDispatcher>(ClientDispatcher::spawn(
      storage::StoreExecutors{rt.store_executor(), storage::FoldThreads{rt.fold_executor(), 64}},
      storage::DispatcherConfig{kTags, kRecords, 0, 4096, 256}));
  std::promise<void> filled;
  asio::co_spawn(
      rt.main(),
      [&, store]() -> asio::awaitable<void> {
        for (std::uint64_t i = 0; i < kRecords; ++i) {
          for (int t = 0; t < kTags; ++t) {
            models::ClientStats r;
            r.uptime_ms = 1000 + i;
            storage::DispatcherCommand<models::ClientStats> insert =
                storage::command::Insert<models::ClientStats>{r};
            co_await store->send("t" + std::to_string(t), std::move(insert));
          }
        }
        filled.set_value();
      },
      asio::detached);
  filled.get_future().get();
  std::atomic<int> answered{0};
  for (int i = 0; i < 8 * kTags; ++i) {
    asio::co_spawn(
        rt.main(),
        [&answered, store, i]() -> asio::awaitable<void> {
          if (co_await store->send("t" + std::to_string(i % kTags), storage::command::Dump{})) ++answered;
        },
        asio::detached);
  }
  store.reset();  // the callers hold it now, as requests hold the application state
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  rt.stop();
  EXPECT_LE(answered.load(), 8 * kTags);
}

}  // namespace
}  // namespace kestrum
