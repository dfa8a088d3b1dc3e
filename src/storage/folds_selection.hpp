#pragma once
// The walk over a WindowSelection shared by the window and episode folds. Reads the ring in
// place; runs on the owning actor's task.
#include <algorithm>
#include <cstdint>

#include "storage/folds.hpp"

namespace kestrum::storage::detail {

// Calls `on_record(sequence, record)` for every selected record in ascending order and
// `on_interval(sequence, predecessor, record)` for every selected record that has an interval:
// in newest mode all but the first (a baseline), in window mode every one but the oldest held
// record, paired with its ring predecessor whether or not that one is selected.
template <typename T, typename OnRecord, typename OnInterval>
void walk_selection(const RingBuffer<T>& ring, const WindowSelection& selection, OnRecord&& on_record,
                    OnInterval&& on_interval) {
  const std::uint64_t end = ring.next_sequence();
  const std::uint64_t first = selection.samples
                                  ? end - std::min<std::uint64_t>(*selection.samples, ring.count())
                                  : ring.oldest_sequence();
  if (first == end) return;
  // The slots lie in one array: step through it instead of dividing by the capacity at every
  // record (a whole ring is walked per call).
  const T* const slots = &ring.at(0);
  const std::size_t capacity = ring.capacity();
  std::size_t index = static_cast<std::size_t>(first % capacity);
  const T* previous = nullptr;
  for (std::uint64_t s = first; s < end; ++s) {
    const T& r = slots[index];
    index = index + 1 == capacity ? 0 : index + 1;
    const T* p = previous;
    previous = &r;
    if (!selection.samples) {
      if (selection.from && r.timestamp < *selection.from) continue;
      if (selection.to && r.timestamp > *selection.to) continue;
    }
    on_record(s, r);
    if (s > first) on_interval(s, *p, r);
  }
}

// A sender restart: uptime did not strictly increase over the predecessor.
template <typename T>
bool is_restart(const T& predecessor, const T& record) noexcept {
  return record.uptime_ms <= predecessor.uptime_ms;
}

}  // namespace kestrum::storage::detail
