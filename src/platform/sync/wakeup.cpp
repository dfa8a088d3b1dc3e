/*
 * Waits on a doorbell that mailbox pushes ring, plus an optional timer that rings the same
 * doorbell at a deadline; the timer is re-armed only when the deadline differs from the one last
 * armed.
 */
#include "platform/sync/wakeup.hpp"

#include <boost/asio/use_awaitable.hpp>

namespace kestrum::platform {

Wakeup::Wakeup(boost::asio::any_io_executor executor, std::shared_ptr<Doorbell> bell)
    : bell_(bell ? std::move(bell) : Doorbell::make()), timer_(executor) {}

boost::asio::awaitable<void> Wakeup::wait(std::optional<Clock::time_point> deadline) {
  if (deadline) {
    if (Clock::now() >= *deadline) co_return;
    if (armed_ != deadline) {
      timer_.expires_at(*deadline);  // cancels an earlier arming, whose handler then does nothing
      timer_.async_wait([bell = std::weak_ptr<Doorbell>(bell_)](const boost::system::error_code& ec) {
        // An error means this arming was replaced or cancelled, so it must not ring.
        if (ec) return;
        if (auto b = bell.lock()) b->ring();
      });
      armed_ = deadline;
    }
  }
  co_await bell_->async_wait(boost::asio::use_awaitable);
}

}  // namespace kestrum::platform
