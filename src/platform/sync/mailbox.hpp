#pragma once
// Mailbox<T>: a bounded multi-producer, single-consumer queue between tasks.
//
// Senders never wait: `try_push` says Ok, Full or Closed and hands a refused item back, so the
// producer can still act on it (answer a reply channel inside it, say). The queue closes for the
// receiver when the last Sender is gone; the receiver still drains what was queued before it
// sees the end. When the Receiver is gone, every further push is refused as Closed and what was
// queued is destroyed at once.
//
// The receiver takes items without waiting (`try_pop`) or waits for one (`async_pop`). Waiting
// goes through a Doorbell that every push and the close ring; several mailboxes (and a timer)
// may share one doorbell, so one task can wait for "any of my queues is ready" and then take
// items in the order of its own choosing, with no receive raced against another (a message
// received by the losing side of such a race would be lost).
//
// Capacity is a count limit, not a preallocated array: a huge capacity costs nothing up front.
// Sender is copyable and thread-safe; Receiver is move-only and belongs to one task.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/sync/doorbell.hpp"

namespace kestrum::platform {

enum class PushStatus : std::uint8_t { Ok, Full, Closed };

// The outcome of a push; a refused item comes back in `returned`.
template <typename T>
struct PushResult {
  PushStatus status = PushStatus::Ok;
  std::optional<T> returned;

  bool ok() const noexcept { return status == PushStatus::Ok; }
};

// The outcome of a non-waiting take: an item, or none with `closed` telling "closed and
// drained" from "nothing yet".
template <typename T>
struct PopResult {
  std::optional<T> item;
  bool closed = false;
};

template <typename T>
class Mailbox {
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Doorbell> bell;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { retain(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        Sender copy(other);
        swap(copy);
      }
      return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    void swap(Sender& other) noexcept { state_.swap(other.state_); }

    // Queues `item` when there is room; never waits.
    PushResult<T> try_push(T&& item) const {
      if (!state_) return {PushStatus::Closed, std::move(item)};
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return {PushStatus::Closed, std::move(item)};
        if (state_->items.size() >= state_->capacity) return {PushStatus::Full, std::move(item)};
        try {
          state_->items.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
          // No room in memory is no room in the queue; the item is untouched on failure.
          return {PushStatus::Full, std::move(item)};
        }
      }
      state_->bell->ring();
      return {};
    }

    // Whether the receiver is gone (pushes are refused as Closed).
    bool closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_alive;
    }

   private:
    friend class Mailbox;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void retain() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    void release() noexcept {
      if (!state_) return;
      bool last;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->bell->ring();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        shut();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { shut(); }

    // The next item without waiting; none and `closed` once every sender is gone and every item
    // has been taken.
    PopResult<T> try_pop() {
      std::lock_guard lock(state_->mutex);
      if (!state_->items.empty()) {
        PopResult<T> out{std::move(state_->items.front()), false};
        state_->items.pop_front();
        return out;
      }
      return {std::nullopt, state_->senders == 0};
    }

    // The next item, waiting for one; none once the mailbox is closed and drained.
    boost::asio::awaitable<std::optional<T>> async_pop() {
      for (;;) {
        auto popped = try_pop();
        if (popped.item || popped.closed) co_return std::move(popped.item);
        co_await state_->bell->async_wait(boost::asio::use_awaitable);
      }
    }

    // The doorbell rung by every push and by the close.
    const std::shared_ptr<Doorbell>& doorbell() const noexcept { return state_->bell; }

    std::size_t size() const {
      std::lock_guard lock(state_->mutex);
      return state_->items.size();
    }

   private:
    friend class Mailbox;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void shut() noexcept {
      if (!state_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->items);
      }
      // Items die outside the lock: their destructors may push to other mailboxes.
      dropped.clear();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  // A mailbox holding at most `capacity` items. Its pushes ring `bell` (a new doorbell when
  // none is given).
  static std::pair<Sender, Receiver> make(std::size_t capacity, std::shared_ptr<Doorbell> bell = nullptr) {
    auto state = std::make_shared<State>();
    state->capacity = capacity;
    state->bell = bell ? std::move(bell) : Doorbell::make();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrum::platform
