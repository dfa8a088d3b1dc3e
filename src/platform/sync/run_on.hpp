#pragma once
// run_on: runs a plain function on another executor's threads and resumes the calling coroutine
// on its own executor with the function's result (or its exception). For work long enough to hold
// up the caller's thread and everything else queued there: the caller's thread serves other work
// meanwhile. The function runs while the caller is suspended, so it may use the caller's locals
// by reference.
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrum::platform {

template <typename Executor, typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on(const Executor& executor, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(
        executor,
        [&fn]() -> boost::asio::awaitable<void> {
          fn();
          co_return;
        },
        boost::asio::use_awaitable);
  } else {
    R result = co_await boost::asio::co_spawn(
        executor, [&fn]() -> boost::asio::awaitable<R> { co_return fn(); }, boost::asio::use_awaitable);
    co_return result;
  }
}

}  // namespace kestrum::platform
