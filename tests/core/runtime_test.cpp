// The runtime's threads: how processors are shared between workers and the stores, that work
// posted to any context runs, and that tearing down with work still queued across contexts is
// safe (a handler dropped from one context may own a timer of another).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "runtime.hpp"

namespace kestrum {
namespace {

namespace asio = boost::asio;

TEST(Runtime, SharesProcessorsBetweenWorkersAndTheStores) {
  struct Case {
    unsigned processors;
    std::size_t workers;
    bool stores_apart;
  };
  const Case cases[] = {{0, 1, false}, {1, 1, false}, {2, 2, true}, {3, 3, true}, {4, 3, true}, {8, 7, true}};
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

TEST(Runtime, RunsWorkOnEveryContextAndTearsDownWithWorkQueuedAcrossContexts) {
  std::atomic<int> ran{0};
  {
    Runtime rt(4);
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
      auto timer = std::make_shared<asio::steady_timer>(workers[(i + 1) % workers.size()], std::chrono::hours(1));
      timer->async_wait([timer](const boost::system::error_code&) {});
      asio::post(workers[i], [timer, &ran] { ++ran; });
    }
    auto store_timer = std::make_shared<asio::steady_timer>(workers.back(), std::chrono::hours(1));
    asio::post(rt.store_executor(), [store_timer, &ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace kestrum
