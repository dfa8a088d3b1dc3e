#pragma once
// Joinable tasks: `spawn_joinable` starts a coroutine on an executor and gives a JoinHandle
// whose `wait` ends when the coroutine has ended (its frame, with everything it owned, is gone
// by then). Nobody has to wait: a dropped handle leaves the task running to its own end.
// JoinHandle is move-only and used by one task.
#include <exception>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "platform/sync/oneshot.hpp"

namespace kestrum::platform {

class JoinHandle {
 public:
  // True when the task ended normally, false when it ended by an exception.
  boost::asio::awaitable<bool> wait() { co_return (co_await done_.receive()).has_value(); }

  // Whether the task has ended already (a wait would not block).
  bool finished() const { return done_.ready(); }

 private:
  template <typename Executor>
  friend JoinHandle spawn_joinable(const Executor& executor, boost::asio::awaitable<void> task);
  explicit JoinHandle(OneShot<std::monostate>::Receiver done) : done_(std::move(done)) {}

  OneShot<std::monostate>::Receiver done_;
};

template <typename Executor>
JoinHandle spawn_joinable(const Executor& executor, boost::asio::awaitable<void> task) {
  auto [done_tx, done_rx] = OneShot<std::monostate>::make();
  boost::asio::co_spawn(executor, std::move(task),
                        [tx = std::move(done_tx)](std::exception_ptr failure) mutable {
                          if (!failure) tx.send(std::monostate{});
                          // On failure the sender is dropped unsent, which the handle reports as an abnormal
                          // end.
                        });
  return JoinHandle(std::move(done_rx));
}

}  // namespace kestrum::platform
