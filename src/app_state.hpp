#pragma once
// The application state shared by both front ends, and the series budgets inside it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "storage/dispatcher.hpp"

namespace kestrum {

class CallPermits;

// One running series call's permit: returned to its pool when destroyed, so a call that
// completes, fails or is cancelled (its coroutine frame destroyed) gives it back. Move-only;
// keeps the pool alive, so it may outlive the state. Used by one task.
class CallPermit {
 public:
  CallPermit(CallPermit&& other) noexcept : pool_(std::move(other.pool_)) {}
  CallPermit& operator=(CallPermit&& other) noexcept;
  CallPermit(const CallPermit&) = delete;
  CallPermit& operator=(const CallPermit&) = delete;
  ~CallPermit() { release(); }

 private:
  friend class CallPermits;
  explicit CallPermit(std::shared_ptr<CallPermits> pool) : pool_(std::move(pool)) {}
  void release() noexcept;

  std::shared_ptr<CallPermits> pool_;
};

// A counting semaphore of series-call permits that is only ever tried, never waited on.
// Thread-safe.
class CallPermits : public std::enable_shared_from_this<CallPermits> {
 public:
  explicit CallPermits(std::uint64_t permits) : available_(permits) {}

  // A permit when one is free; none at once otherwise.
  std::optional<CallPermit> try_acquire();

  std::uint64_t available() const { return available_.load(std::memory_order_acquire); }

 private:
  friend class CallPermit;
  std::atomic<std::uint64_t> available_;
};

// Limits shared by every series call: the call permits over HTTP and MCP together, and the cell
// budgets of each path. Immutable after construction but for the permit count.
struct SeriesBudgets {
  SeriesBudgets(std::uint64_t http_max_cells, std::uint64_t mcp_max_cells, std::uint64_t max_calls)
      : call_permits(std::make_shared<CallPermits>(max_calls)),
        http_max_cells(http_max_cells),
        mcp_max_cells(mcp_max_cells) {}

  std::shared_ptr<CallPermits> call_permits;
  std::uint64_t http_max_cells;
  std::uint64_t mcp_max_cells;
};

// Built once by start-up and shared as std::shared_ptr<const AppState>; never changed, so it is
// read from every thread without a lock. It holds the only senders of both stores' request
// queues: releasing the last reference is what stops the stores.
//
// Members are destroyed in reverse order of declaration, so the resource-owning ones are
// declared backwards to be released client dispatcher first, then the server dispatcher, the
// MCP secret and the series budgets.
struct AppState {
  SeriesBudgets series_budgets;
  std::optional<std::string> mcp_secret;  // absent: MCP requests are not authenticated
  storage::ServerDispatcher server_dispatcher;
  storage::ClientDispatcher client_dispatcher;
  std::uint64_t retry_after_secs = 0;  // 0: overload answers carry no retry hint
  std::uint64_t max_query_limit = 1;
  std::uint64_t series_max_points = 1;
  std::uint64_t series_max_tags = 1;
  std::uint64_t series_inflight = 1;
  bool dump = true;
  // Where a query's own long work after its tags have answered (ranking a fleet's episodes) runs,
  // off the worker that serves the caller's connection and every other connection on it: the
  // store's fold threads, from the same count of items. None: in place.
  std::optional<storage::FoldThreads> folds;
};

using AppStateHandle = std::shared_ptr<const AppState>;

}  // namespace kestrum
