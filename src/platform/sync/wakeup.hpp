#pragma once
// Wakeup: the waiting side of "one of my queues is ready, or my deadline has come". It owns a
// doorbell, which the task hands to its mailboxes, and a timer that rings the same doorbell at a
// deadline. After each wake-up the task takes items with non-waiting pops in its own order of
// priority and then looks at the clock, so nothing is ever received by a losing branch of a
// race. Wake-ups may be spurious. Belongs to one task (not thread-safe); its doorbell is.
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/sync/doorbell.hpp"

namespace kestrum::platform {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  // `bell` is the doorbell to wait on (a mailbox's, say); a new one when none is given.
  explicit Wakeup(boost::asio::any_io_executor executor, std::shared_ptr<Doorbell> bell = nullptr);
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  const std::shared_ptr<Doorbell>& doorbell() const noexcept { return bell_; }

  // Waits until the doorbell rings or `deadline` (when given) has passed. A deadline already
  // passed returns at once. The timer is re-armed only when the deadline changes, so waiting
  // again and again for the same deadline costs no timer operation.
  boost::asio::awaitable<void> wait(std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  std::shared_ptr<Doorbell> bell_;
  boost::asio::steady_timer timer_;
  std::optional<Clock::time_point> armed_;
};

}  // namespace kestrum::platform
