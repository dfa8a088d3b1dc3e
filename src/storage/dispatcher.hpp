#pragma once
// The handle of one record type's store. `spawn` starts the dispatcher task, which owns the
// tag table, admission, the actors' starts, idle eviction and the eviction log; `send` delivers
// one request and waits for its one reply; `offer` delivers one without waiting, so that a
// caller can keep several tags' commands in flight at once. Dropping the handle closes the request queue: the
// task answers what is queued, drops its actors' queues (each actor drains and ends) and ends.
// `send` and `take_handle` are safe to call from any number of tasks at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "models/records.hpp"
#include "platform/sync/join.hpp"
#include "platform/sync/mailbox.hpp"
#include "storage/actor.hpp"
#include "storage/protocol.hpp"

namespace kestrum::storage {

// The settings of one record type's store. Start-up guarantees max_tags, buffer_length and the
// two queue sizes are at least 1.
struct DispatcherConfig {
  std::uint64_t max_tags = 0;              // most live tags
  std::uint64_t buffer_length = 0;         // ring capacity of each tag
  std::uint64_t idle_timeout = 0;          // seconds without an insert before eviction; 0: never
  std::uint64_t handler_channel_size = 0;  // request queue capacity
  std::uint64_t actor_channel_size = 0;    // each tag's command queue capacity
};

// Capacity of the queue of idle reports from the actors to their dispatcher.
inline constexpr std::size_t kIdleReportCapacity = 256;

template <typename T>
class Dispatcher {
 public:
  // Draws the run salt, makes the request and idle-report queues and starts the dispatcher task
  // on the executors' `tasks`. Does not wait for the task to run. The task and the actors it
  // starts each touch their state from their own coroutine alone, so `tasks` needs no strand;
  // the actors hand their long commands to `folds` when given (a bare executor gives none).
  static Dispatcher spawn(const StoreExecutors& executors, const DispatcherConfig& config);

  // As above with the idle time-out given as a duration (configured seconds saturated), so
  // that tests can use time-outs below a second. Zero turns idle eviction off.
  static Dispatcher spawn(const StoreExecutors& executors, const DispatcherConfig& config,
                          std::chrono::nanoseconds idle_timeout);

  Dispatcher(Dispatcher&&) noexcept = default;
  Dispatcher& operator=(Dispatcher&&) noexcept = default;

  // Offers one request without waiting for queue space and waits for its reply. `Busy` at once
  // when the request queue is full; none (the store is gone) when the queue is closed or the
  // reply channel is dropped unanswered. A caller that stops waiting does not withdraw the
  // request: it is executed all the same. The handle must outlive the wait.
  //
  // Build a command with owned members (texts, walks, field lists) in a named variable before
  // `co_await send(...)`: g++ 12 mishandles a braced aggregate temporary with such members
  // inside a co_await expression (a moved string keeps pointing into the coroutine frame).
  boost::asio::awaitable<std::optional<DispatchResult<T>>> send(std::string tag,
                                                                DispatcherCommand<T> command) const;

  // A request offered and not yet waited for. Move-only; used by one task.
  class Pending {
   public:
    // The reply, as `send` gives it. Call once.
    boost::asio::awaitable<std::optional<DispatchResult<T>>> reply();

   private:
    friend class Dispatcher;
    std::optional<std::optional<DispatchResult<T>>> settled_;  // known at the offer: Busy or gone
    typename platform::OneShot<DispatchResult<T>>::Receiver receiver_;
  };

  // Offers one request as `send` does, without waiting for its reply: commands offered to
  // different tags before their replies are awaited run side by side. The Pending does not
  // refer to the handle.
  Pending offer(std::string tag, DispatcherCommand<T> command) const;

  // The dispatcher task's join handle; present only at the first call.
  std::optional<platform::JoinHandle> take_handle() const;

 private:
  struct HandleSlot {
    std::mutex mutex;
    std::optional<platform::JoinHandle> handle;
  };

  Dispatcher(typename platform::Mailbox<DispatcherRequest<T>>::Sender sender, platform::JoinHandle handle);

  typename platform::Mailbox<DispatcherRequest<T>>::Sender sender_;
  std::unique_ptr<HandleSlot> handle_;
};

using ClientDispatcher = Dispatcher<models::ClientStats>;
using ServerDispatcher = Dispatcher<models::ServerStats>;

extern template class Dispatcher<models::ClientStats>;
extern template class Dispatcher<models::ServerStats>;

}  // namespace kestrum::storage
