#pragma once
// Doorbell: wakes the one task that waits on it. A ring while nobody waits is remembered as a
// single permit, so a ring that comes between "I looked and found nothing" and "I wait" is never
// lost; a waiter therefore re-checks what it waits for after every wake-up (wake-ups may be
// spurious). `ring` is thread-safe and may be called from any thread; at most one task waits at
// a time. A waiting operation keeps its executor's work count up, completes on the waiter's own
// executor, and honours Asio cancellation (it then completes with `operation_aborted`).
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace kestrum::platform {

class Doorbell : public std::enable_shared_from_this<Doorbell> {
 public:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  static std::shared_ptr<Doorbell> make() { return std::make_shared<Doorbell>(); }

  Doorbell() = default;
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;
  ~Doorbell();

  // Wakes the waiting task, or leaves a permit for the next wait.
  void ring();

  // Completes at once when a permit is present (taking it), else at the next ring.
  template <typename Token = boost::asio::use_awaitable_t<>>
  auto async_wait(Token&& token = {}) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) {
          // Taken from the concrete handler, before type erasure, as an executor we can post to.
          boost::asio::any_io_executor executor = boost::asio::prefer(
              boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
              boost::asio::execution::outstanding_work.tracked);
          self->park(Handler(std::move(handler)), std::move(executor));
        },
        token);
  }

 private:
  struct Cancel;

  void park(Handler handler, boost::asio::any_io_executor executor);
  void cancel(std::uint64_t generation);
  static void complete(Handler handler, boost::asio::any_io_executor executor, boost::system::error_code ec);

  std::mutex mutex_;
  bool permit_ = false;
  std::uint64_t generation_ = 0;  // tells a stale cancellation from one for the current wait
  Handler waiting_;
  boost::asio::any_io_executor work_;  // the waiter's executor, holding its work count
};

}  // namespace kestrum::platform
