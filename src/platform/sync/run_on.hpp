#pragma once
// run_on: runs a plain function on another executor's threads and resumes the calling coroutine
// on its own executor with the function's result (or its exception). For work long enough to hold
// up the caller's thread and everything else queued there: the caller's thread serves other work
// meanwhile. The function runs while the caller is suspended, so it may use the caller's locals
// by reference.
//
// The caller's cancellation (a request time-out, say) never reaches the other executor: a caller
// cancelled before the call throws operation_aborted and the function never starts; one cancelled
// while the function runs waits for it to end (its locals are in use) and resumes with its result,
// its own next wait then seeing the cancellation. Forwarded, the cancellation would be delivered on
// the other executor after the function, where nobody catches it, or after the caller has gone.
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrum::platform {

template <typename Executor, typename F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_on(const Executor& executor, F fn) {
  using R = std::invoke_result_t<F&>;
  // Bound to an unconnected slot, the spawned task gets no cancellation of its own.
  const auto detached = [] {
    return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  };
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::co_spawn(
        executor,
        [&fn]() -> boost::asio::awaitable<void> {
          fn();
          co_return;
        },
        detached());
  } else {
    R result = co_await boost::asio::co_spawn(
        executor, [&fn]() -> boost::asio::awaitable<R> { co_return fn(); }, detached());
    co_return result;
  }
}

}  // namespace kestrum::platform
