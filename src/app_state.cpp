// Series-call permits.
#include "app_state.hpp"

namespace kestrum {

std::optional<CallPermit> CallPermits::try_acquire() {
  // A failed exchange reloads free, so the loop retries until it takes one permit or sees zero;
  // the count never drops below zero.
  std::uint64_t free = available_.load(std::memory_order_acquire);
  while (free > 0) {
    if (available_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      return CallPermit(shared_from_this());
    }
  }
  return std::nullopt;
}

CallPermit& CallPermit::operator=(CallPermit&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::move(other.pool_);
  }
  return *this;
}

// Clearing pool_ makes any later call, such as a moved-from permit's destructor, give nothing
// back.
void CallPermit::release() noexcept {
  if (pool_) {
    pool_->available_.fetch_add(1, std::memory_order_acq_rel);
    pool_.reset();
  }
}

}  // namespace kestrum
