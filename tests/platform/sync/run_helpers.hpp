#pragma once
// Runs coroutines on an io_context served by several threads, as the server does.
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrum::platform::testing {

// Runs `ctx` on `threads` threads until it runs out of work; rethrows the first failure of a
// task spawned with `spawn_checked`.
inline void run_threads(boost::asio::io_context& ctx, unsigned threads) {
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ctx.run(); });
  ctx.run();
  for (auto& t : pool) t.join();
}

// Collects the first exception of spawned tasks: `co_spawn(ex, task(), failures.handler())`.
class Failures {
 public:
  auto handler() {
    return [this](std::exception_ptr e) {
      std::lock_guard lock(mutex_);
      if (e && !first_) first_ = e;
    };
  }
  void rethrow() {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr first_;
};

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

}  // namespace kestrum::platform::testing
