#pragma once
// One tag's records of one record type in a fixed ring of slots, with every read query the
// store answers over them. The slot array is reserved once at creation but backed lazily by the
// operating system, so resident memory follows the records actually held.
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/records.hpp"

namespace kestrum::storage {

// What the time and change scans need of a record type.
template <typename T>
concept TimeQueryable = requires(const T& r, std::string_view name) {
  { r.timestamp } -> std::convertible_to<std::int64_t>;
  { r.event } -> std::convertible_to<models::EventKind>;
  { r.uptime_ms } -> std::convertible_to<std::uint64_t>;
  { r.counter_field(name) } -> std::same_as<std::optional<std::uint64_t>>;
};

// Which end of the held records a limited scan fills from; results are always ascending.
enum class QueryDirection : std::uint8_t { Forward, Backward };

// The state of one ring at the moment of an answer. An empty ring is told by `count` 0, never
// by the sequences (a ring holding only sequence 0 also answers 0 and 0).
struct BufferMetadata {
  std::size_t capacity = 0;
  std::uint64_t min_sequence = 0;
  std::uint64_t max_sequence = 0;
  std::size_t count = 0;
  std::int64_t oldest_timestamp = 0;
  std::int64_t newest_timestamp = 0;

  bool operator==(const BufferMetadata&) const = default;
};

// "Forward" or "Backward".
std::string_view debug_text(QueryDirection direction) noexcept;
// BufferMetadata { capacity: 3, min_sequence: 2, ... }
std::string debug_text(const BufferMetadata& metadata);

// Zero-filled memory that the operating system backs page by page on first write. Large blocks
// come from an anonymous private mapping (lazy also under AddressSanitizer, whose calloc may touch
// pages); small ones from calloc. Move-only; not thread-safe.
class LazyBlock {
 public:
  LazyBlock() noexcept = default;
  LazyBlock(LazyBlock&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        mapped_(other.mapped_) {}
  LazyBlock& operator=(LazyBlock&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
      mapped_ = other.mapped_;
    }
    return *this;
  }
  LazyBlock(const LazyBlock&) = delete;
  LazyBlock& operator=(const LazyBlock&) = delete;
  ~LazyBlock() { release(); }

  // `count` elements of `size` bytes each, or none when the memory cannot be had (including a
  // byte count that overflows). `count` and `size` must be above 0.
  static std::optional<LazyBlock> allocate(std::size_t count, std::size_t size) noexcept;

  void* data() const noexcept { return data_; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool mapped_ = false;
};

// The newest records of one tag, at most `capacity` of them, each with its per-tag sequence
// number (0 for the first record of the ring's life). Once full, every push overwrites the
// oldest record. The record with sequence s lives in slot s mod capacity; only records are
// stored, as their sequences and which slots are in use follow from `next_sequence` and
// `count`. Every query is total: nothing matching gives an empty list.
// Owned by one actor task; not thread-safe.
template <typename T>
requires std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>
class RingBuffer {
 public:
  using Clock = std::chrono::steady_clock;
  using StoredRecord = models::Record<T>;

  // An empty ring of `capacity` slots (at least 1), or none when the slot array cannot be
  // allocated; the caller refuses the insert that wanted the ring.
  static std::optional<RingBuffer> create(std::size_t capacity) noexcept {
    if (capacity == 0) return std::nullopt;
    auto block = LazyBlock::allocate(capacity, sizeof(T));
    if (!block) return std::nullopt;
    return RingBuffer(std::move(*block), capacity);
  }

  RingBuffer(RingBuffer&&) noexcept = default;
  RingBuffer& operator=(RingBuffer&&) noexcept = default;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t count() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  bool full() const noexcept { return count_ == capacity_; }
  // The sequence the next record gets: the number of records pushed so far.
  std::uint64_t next_sequence() const noexcept { return next_sequence_; }
  // Sequence of the oldest record held (0 while the ring has not wrapped).
  std::uint64_t oldest_sequence() const noexcept { return next_sequence_ - count_; }
  // Whether `sequence` is one of the records held now.
  bool holds(std::uint64_t sequence) const noexcept {
    return sequence >= oldest_sequence() && sequence < next_sequence_;
  }

  // The held record with `sequence`; the caller guarantees `holds(sequence)`.
  const T& at(std::uint64_t sequence) const noexcept { return slots_[sequence % capacity_]; }

  // Stores `record` under the next sequence, overwriting the oldest record when full; returns
  // the sequence given. Allocates nothing.
  std::uint64_t push(const T& record) noexcept {
    const std::uint64_t s = next_sequence_;
    std::construct_at(slots_ + s % capacity_, record);
    if (count_ < capacity_) ++count_;
    next_sequence_ = s + 1;
    last_insert_ = Clock::now();
    return s;
  }

  BufferMetadata metadata() const noexcept {
    BufferMetadata m;
    m.capacity = capacity_;
    if (count_ == 0) return m;
    m.min_sequence = oldest_sequence();
    m.max_sequence = next_sequence_ - 1;
    m.count = count_;
    m.oldest_timestamp = at(m.min_sequence).timestamp;
    m.newest_timestamp = at(m.max_sequence).timestamp;
    return m;
  }

  // The newest min(n, count) records, ascending.
  std::vector<StoredRecord> get_newest_n(std::size_t n) const {
    const std::size_t k = std::min(n, count_);
    return copy_run(next_sequence_ - k, k);
  }

  // The oldest min(n, count) records, ascending.
  std::vector<StoredRecord> get_oldest_n(std::size_t n) const {
    return copy_run(oldest_sequence(), std::min(n, count_));
  }

  // Lends the held record with `sequence` for the duration of the caller's call; none when it
  // is not held.
  const T* get_by_sequence_ref(std::uint64_t sequence) const noexcept {
    return holds(sequence) ? &at(sequence) : nullptr;
  }

  // Every held record, ascending.
  std::vector<StoredRecord> dump() const { return copy_run(oldest_sequence(), count_); }

  // Up to `limit` records from the anchor, which is clamped into the held range and is always
  // the first one visited: newer ones for Forward, older ones for Backward.
  std::vector<StoredRecord> get_range(std::uint64_t anchor, std::size_t limit,
                                      QueryDirection direction) const {
    if (limit == 0 || count_ == 0) return {};
    const std::uint64_t newest = next_sequence_ - 1;
    const std::uint64_t start = std::min(std::max(anchor, oldest_sequence()), newest);
    if (direction == QueryDirection::Forward) {
      return copy_run(start, static_cast<std::size_t>(std::min<std::uint64_t>(limit, newest - start + 1)));
    }
    const std::uint64_t k = std::min<std::uint64_t>(limit, start - oldest_sequence() + 1);
    return copy_run(start - k + 1, static_cast<std::size_t>(k));
  }

  // Records whose `field` counter grew by at least `min_delta` over their sequence predecessor,
  // paired with that growth (saturating at 0). Only the later record's time is tested against
  // the inclusive bounds; an interval whose `uptime_ms` did not strictly increase (a sender
  // restart) is never a change; a name that is not a counter of the type matches nothing.
  std::vector<std::pair<StoredRecord, std::uint64_t>> find_changes(
      std::string_view field, std::uint64_t min_delta, std::optional<std::int64_t> from,
      std::optional<std::int64_t> to, std::size_t limit,
      QueryDirection direction) const requires TimeQueryable<T> {
    std::vector<std::pair<StoredRecord, std::uint64_t>> out;
    if (count_ < 2 || limit == 0) return out;
    auto visit = [&](std::uint64_t s) {
      const T& r = at(s);
      if (!in_bounds(r.timestamp, from, to)) return;
      const T& p = at(s - 1);
      if (!(p.uptime_ms < r.uptime_ms)) return;
      const auto now = r.counter_field(field);
      const auto before = p.counter_field(field);
      if (!now || !before) return;
      const std::uint64_t delta = *now >= *before ? *now - *before : 0;
      if (delta >= min_delta) out.emplace_back(StoredRecord{s, r}, delta);
    };
    scan(oldest_sequence() + 1, direction, limit, out, visit);
    return out;
  }

  // Records whose sender time lies within the inclusive bounds and, when `event` is given,
  // whose event text equals it exactly. Sender times need not rise with the sequence, so every
  // held record is examined until the limit is reached.
  std::vector<StoredRecord> get_time_range(
      std::optional<std::int64_t> from, std::optional<std::int64_t> to, std::size_t limit,
      QueryDirection direction, std::optional<std::string_view> event) const requires TimeQueryable<T> {
    std::vector<StoredRecord> out;
    if (limit == 0 || count_ == 0) return out;
    std::optional<models::EventKind> kind;
    if (event) {
      kind = models::event_kind_from_text(*event);
      if (!kind) return out;
    }
    auto visit = [&](std::uint64_t s) {
      const T& r = at(s);
      if (!in_bounds(r.timestamp, from, to)) return;
      if (kind && r.event != *kind) return;
      out.push_back(StoredRecord{s, r});
    };
    scan(oldest_sequence(), direction, limit, out, visit);
    return out;
  }

  // Time since the last push; since creation before the first.
  Clock::duration last_insert_elapsed() const noexcept { return Clock::now() - last_insert_; }

 private:
  RingBuffer(LazyBlock block, std::size_t capacity) noexcept
      : block_(std::move(block)),
        slots_(static_cast<T*>(block_.data())),
        capacity_(capacity),
        last_insert_(Clock::now()) {}

  static bool in_bounds(std::int64_t t, std::optional<std::int64_t> from,
                        std::optional<std::int64_t> to) noexcept {
    return (!from || *from <= t) && (!to || t <= *to);
  }

  // Copies of the `k` held records from `first` upward.
  std::vector<StoredRecord> copy_run(std::uint64_t first, std::size_t k) const {
    std::vector<StoredRecord> out;
    out.reserve(k);
    for (std::uint64_t s = first; s < first + k; ++s) out.push_back(StoredRecord{s, at(s)});
    return out;
  }

  // Visits the held sequences from `first` to the newest (Forward) or the other way round
  // (Backward) until `out` holds `limit` entries, then leaves `out` ascending.
  template <typename Out, typename Visit>
  void scan(std::uint64_t first, QueryDirection direction, std::size_t limit, Out& out, Visit&& visit) const {
    if (direction == QueryDirection::Forward) {
      for (std::uint64_t s = first; s < next_sequence_ && out.size() < limit; ++s) visit(s);
      return;
    }
    for (std::uint64_t s = next_sequence_; s > first && out.size() < limit;) visit(--s);
    std::reverse(out.begin(), out.end());
  }

  LazyBlock block_;
  T* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t next_sequence_ = 0;
  std::size_t count_ = 0;
  Clock::time_point last_insert_;
};

extern template class RingBuffer<models::ClientStats>;
extern template class RingBuffer<models::ServerStats>;

}  // namespace kestrum::storage
