#pragma once
// OneShot<T>: a single-use reply channel carrying at most one value from one Sender to one
// Receiver. The receiver learns when the sender is destroyed without sending (it then gets
// none). Waiting honours Asio cancellation: a caller that gives up (a time-out, say) drops its
// Receiver, and a later `send` just fails quietly. Both ends are move-only; each end is used by
// one task, and the two ends may live on different threads.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/sync/doorbell.hpp"

namespace kestrum::platform {

template <typename T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::shared_ptr<Doorbell> bell = Doorbell::make();
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { drop(); }

    // Delivers `value`; false (and the value is discarded) when the receiver is gone or this
    // sender was used already.
    bool send(T value) {
      if (!state_) return false;
      const auto state = std::move(state_);  // spent from here on, whatever happens
      {
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) return false;
        state->value.emplace(std::move(value));
      }
      state->bell->ring();
      return true;
    }

    // Whether this sender can still send (not used, not moved from).
    explicit operator bool() const noexcept { return state_ != nullptr; }

    // True once the receiver is gone (its caller stopped waiting): whatever is sent is discarded,
    // so work done only to send it can be skipped.
    bool receiver_gone() const {
      if (!state_) return false;
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void drop() noexcept {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
      }
      state_->bell->ring();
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
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { drop(); }

    // The value, waiting for it; none when the sender went away without sending. Throws
    // `boost::system::system_error` (operation_aborted) when the wait is cancelled.
    boost::asio::awaitable<std::optional<T>> receive() {
      for (;;) {
        {
          std::lock_guard lock(state_->mutex);
          if (state_->value || !state_->sender_alive) co_return take(lock);
        }
        co_await state_->bell->async_wait(boost::asio::use_awaitable);
      }
    }

    // True once a value has arrived or the sender is gone: `receive` would not wait.
    bool ready() const {
      std::lock_guard lock(state_->mutex);
      return state_->value.has_value() || !state_->sender_alive;
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<T> take(std::lock_guard<std::mutex>&) {
      std::optional<T> out = std::move(state_->value);
      state_->value.reset();
      return out;
    }

    void drop() noexcept {
      if (!state_) return;
      std::optional<T> dropped;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped = std::move(state_->value);
        state_->value.reset();
      }
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace kestrum::platform
