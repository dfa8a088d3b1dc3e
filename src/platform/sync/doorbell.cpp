#include "platform/sync/doorbell.hpp"

#include <cassert>
#include <utility>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace kestrum::platform {

namespace asio = boost::asio;

// Installed in the waiter's cancellation slot for one wait. It holds the doorbell weakly: a
// slot may outlive the wait it was installed for.
struct Doorbell::Cancel {
  std::weak_ptr<Doorbell> bell;
  std::uint64_t generation;

  void operator()(asio::cancellation_type type) const {
    if (type == asio::cancellation_type::none) return;
    if (auto b = bell.lock()) b->cancel(generation);
  }
};

Doorbell::~Doorbell() {
  // A waiter holds a reference to the doorbell, so none can be parked here any more.
  assert(!waiting_);
}

void Doorbell::ring() {
  std::unique_lock lock(mutex_);
  if (!waiting_) {
    permit_ = true;
    return;
  }
  Handler handler = std::move(waiting_);
  auto executor = std::move(work_);
  work_ = {};
  lock.unlock();
  complete(std::move(handler), std::move(executor), {});
}

void Doorbell::park(Handler handler, asio::any_io_executor executor) {
  auto slot = handler.get_cancellation_slot();
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    lock.unlock();
    complete(std::move(handler), std::move(executor), {});
    return;
  }
  assert(!waiting_ && "a doorbell has one waiter at a time");
  const std::uint64_t generation = ++generation_;
  // Installed under the lock, so a ring or a cancellation from another thread sees the wait
  // either not yet parked or fully parked.
  if (slot.is_connected()) slot.template emplace<Cancel>(Cancel{weak_from_this(), generation});
  // Swap, not move-assign: Boost 1.81's move assignment of any_completion_handler wraps the
  // handler in itself and recurses.
  waiting_.swap(handler);
  work_ = std::move(executor);
}

void Doorbell::cancel(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  if (!waiting_ || generation != generation_) return;
  Handler handler = std::move(waiting_);
  auto executor = std::move(work_);
  work_ = {};
  lock.unlock();
  complete(std::move(handler), std::move(executor), asio::error::operation_aborted);
}

void Doorbell::complete(Handler handler, asio::any_io_executor executor, boost::system::error_code ec) {
  // Never resume the waiter on the ringing thread: it must run on its own executor (strand).
  auto target = executor;
  asio::post(target, [handler = std::move(handler), executor = std::move(executor), ec]() mutable {
    // The slot belongs to the waiter and is touched only on its executor.
    auto slot = handler.get_cancellation_slot();
    if (slot.is_connected()) slot.clear();
    std::move(handler)(ec);
  });
}

}  // namespace kestrum::platform
