#include "runtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

#include "log_target.hpp"
#include "platform/log/log.hpp"

namespace kestrum {

namespace asio = boost::asio;

// An io_context whose services can be shut down ahead of its destruction: a handler dropped
// from one context may own a socket or timer of another, which must still exist then.
struct Runtime::Context : asio::io_context {
  explicit Context(int threads = 1) : asio::io_context(threads) {}
  using asio::io_context::shutdown;
};

namespace {

// The processors this process may run on (its CPU affinity), in ascending order; empty when that
// cannot be known.
std::vector<int> affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) out.push_back(i);
  }
  return out;
}

// Keeps the calling thread on one processor. Best effort: a thread that cannot be pinned serves
// all the same, only with the scheduler free to move it.
void pin_to(int processor) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  (void)::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

// The fold threads' policy: a full share of the processors beside other programs, like any thread
// of the process, but marked as the processor-bound work it is: a fold thread never takes a
// processor from a thread it wakes, and a worker or the stores' thread that wakes takes the
// processor from it as soon as the scheduler deems it owed time (within a few milliseconds). At idle
// priority they would run only on idle processors: on a host that other programs keep busy they
// would starve, and their tags' commands with them.
constexpr int kFoldPolicy = SCHED_BATCH;
constexpr const char* kFoldPolicyName = "SCHED_BATCH";

// The time slice the workers and the stores' thread ask for: the least the scheduler grants. They
// serve in bursts far shorter than a slice, so it costs them nothing; what it buys is that one of
// them woken by a request takes its processor from a fold thread (or another program's
// long-running thread) sooner. A kernel without per-thread slices ignores the request.
constexpr std::uint64_t kServeSliceNs = 100'000;

// The kernel's scheduling attributes (sched_setattr(2)); the C library has no wrapper for them.
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = SCHED_OTHER;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  std::uint64_t sched_runtime = 0;  // for the normal policy: the slice
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
};

// Asks a short slice for the calling thread, keeping its policy and nice value; 0 or the errno.
int take_short_slice() {
  SchedAttr attr;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return errno;
  attr.sched_nice = nice;
  attr.sched_runtime = kServeSliceNs;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0 ? 0 : errno;
}

// Runs a fold thread's context until it stops. A task that throws is logged and the thread goes on
// with the next one: one failed query never ends the process and its records.
void run_folds(asio::io_context& c) {
  for (;;) {
    try {
      c.run();
      return;
    } catch (const std::exception& e) {
      log::error(kTarget, "Fold task failed; the fold thread goes on", {{"error", e.what()}});
    } catch (...) {
      log::error(kTarget, "Fold task failed; the fold thread goes on", {{"error", "unknown exception"}});
    }
  }
}

}  // namespace

unsigned usable_processors() {
  // The processors this process may run on, not the machine's: a pinned or containerised server
  // with more threads than processors pays for every extra thread in wake-ups.
  if (const auto n = affinity_processors().size(); n > 0) return static_cast<unsigned>(n);
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 8;
}

Runtime::Runtime(unsigned processors) {
  const unsigned workers = std::max(processors, 1u);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Context>());
  if (processors > 1) store_ = std::make_unique<Context>();
  fold_threads_ = workers;
  folds_ = std::make_unique<Context>(static_cast<int>(fold_threads_));
}

Runtime::~Runtime() {
  stop();
  // A handler dropped by one context's shutdown may own a task whose end wakes a task of another
  // context (a store handle's last sender rings its dispatcher), which posts there: to a context
  // already shut down, where it waits to be dropped in turn. Each pass drops what the one before
  // posted; a chain runs through caller, dispatcher and actor at most, so a few passes empty every
  // context before any is destroyed. Folds go last in each pass: a fold not yet begun holds its
  // actor, whose timer belongs to the stores' context.
  constexpr int kShutdownPasses = 4;
  for (int pass = 0; pass < kShutdownPasses; ++pass) {
    for (auto& c : workers_) c->shutdown();
    if (store_) store_->shutdown();
    folds_->shutdown();
  }
  store_.reset();
  workers_.clear();
  folds_.reset();
}

asio::io_context& Runtime::main() noexcept {
  return *workers_.front();
}

std::vector<asio::any_io_executor> Runtime::worker_executors() const {
  std::vector<asio::any_io_executor> out;
  out.reserve(workers_.size());
  for (const auto& c : workers_) out.emplace_back(c->get_executor());
  return out;
}

asio::io_context::executor_type Runtime::store_executor() const noexcept {
  return (store_ ? store_ : workers_.front())->get_executor();
}

asio::io_context::executor_type Runtime::fold_executor() const noexcept {
  return folds_->get_executor();
}

void Runtime::start() {
  const std::vector<int> processors = affinity_processors();
  const bool pin = workers_.size() > 1 && processors.size() == workers_.size();
  // The serving threads set their slice themselves (only a thread's own id is at hand); start()
  // waits for them, so that a refusal is told at start-up.
  const std::size_t serving = workers_.size() + (store_ ? 1 : 0);
  auto sliced = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(serving));
  auto slice_refused = std::make_shared<std::atomic<int>>(0);
  auto launch = [&](Context& c, int processor) {
    guards_.push_back(asio::make_work_guard(c));
    threads_.emplace_back([&c, processor, sliced, slice_refused] {
      if (processor >= 0) pin_to(processor);
      if (const int e = take_short_slice(); e != 0) *slice_refused = e;
      sliced->count_down();
      c.run();
    });
  };
  int policy_refused = 0;
  try {
    for (std::size_t i = 0; i < workers_.size(); ++i) launch(*workers_[i], pin ? processors[i] : -1);
    if (store_) launch(*store_, -1);
    for (std::size_t i = 0; i < fold_threads_; ++i) {
      guards_.push_back(asio::make_work_guard(*folds_));
      threads_.emplace_back([&c = *folds_] { run_folds(c); });
      // Set from here, so that a refusal is known (and told) at start-up.
      sched_param none{};
      if (const int e = ::pthread_setschedparam(threads_.back().native_handle(), kFoldPolicy, &none);
          e != 0) {
        policy_refused = e;
      }
    }
  } catch (...) {
    // The serving threads that never started will not count down: the latch outlives this call.
    sliced->count_down(static_cast<std::ptrdiff_t>(serving - std::min(threads_.size(), serving)));
    stop();
    throw;
  }
  sliced->wait();
  // Best effort, both: a fold thread at the default policy folds all the same, only competing
  // with the workers for a processor as any thread does; a worker with the default slice serves
  // all the same, only waiting longer for a processor when a fold thread holds it.
  if (policy_refused != 0) {
    log::warn(kTarget, "Scheduling policy refused for the fold threads; they run at the default policy",
              {{"policy", kFoldPolicyName}, {"error", std::strerror(policy_refused)}});
  }
  if (const int e = slice_refused->load(); e != 0) {
    log::warn(kTarget, "Short time slice refused for the serving threads; they keep the default slice",
              {{"slice_ns", kServeSliceNs}, {"error", std::strerror(e)}});
  }
}

void Runtime::stop() {
  guards_.clear();
  for (auto& c : workers_) c->stop();
  if (store_) store_->stop();
  folds_->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace kestrum
