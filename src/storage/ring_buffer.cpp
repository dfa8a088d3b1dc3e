/*
 * Implements LazyBlock's allocation and release, the text forms of QueryDirection and
 * BufferMetadata, and the RingBuffer instantiations for the two record types. allocate picks mmap
 * or calloc by byte size and records the choice in mapped_, so that release frees the block the
 * matching way.
 */
#include "storage/ring_buffer.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace kestrum::storage {

namespace {

// Below this a private mapping would waste most of a page; calloc serves small rings from the
// heap, and its pages are few.
constexpr std::size_t kMapThreshold = 64 * 1024;

}  // namespace

std::optional<LazyBlock> LazyBlock::allocate(std::size_t count, std::size_t size) noexcept {
  // Refuses a product that would overflow; with size 16 on a 64-bit target, any count above max/16
  // is rejected before multiplying.
  if (count == 0 || size == 0 || count > std::numeric_limits<std::size_t>::max() / size) return std::nullopt;
  LazyBlock block;
  block.bytes_ = count * size;
  // For example, 1000 records of 64 bytes (64000 bytes) use calloc, while 1024 of them (65536
  // bytes) are mapped.
  if (block.bytes_ >= kMapThreshold) {
    void* p = ::mmap(nullptr, block.bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null.
    if (p == MAP_FAILED) return std::nullopt;
    block.data_ = p;
    block.mapped_ = true;
  } else {
    block.data_ = std::calloc(count, size);
    if (block.data_ == nullptr) return std::nullopt;
  }
  return block;
}

void LazyBlock::release() noexcept {
  // A moved-from or already released block has null data, so the destructor does nothing.
  if (data_ == nullptr) return;
  if (mapped_) {
    ::munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
}

std::string_view debug_text(QueryDirection direction) noexcept {
  // Any value other than Forward prints as Backward.
  return direction == QueryDirection::Forward ? "Forward" : "Backward";
}

std::string debug_text(const BufferMetadata& m) {
  return fmt::format(
      "BufferMetadata {{ capacity: {}, min_sequence: {}, max_sequence: {}, count: {}, oldest_timestamp: {}, "
      "newest_timestamp: {} }}",
      m.capacity, m.min_sequence, m.max_sequence, m.count, m.oldest_timestamp, m.newest_timestamp);
}

template class RingBuffer<models::ClientStats>;
template class RingBuffer<models::ServerStats>;

}  // namespace kestrum::storage
