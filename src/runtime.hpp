#pragma once
// The threads that serve. Worker threads each run an io_context of their own, so a connection
// handed to a worker is served wholly there: no strands, no locks shared between workers, no
// wake-ups of another worker while a request is answered. The record stores run on a context of
// their own with a thread of their own (on the only worker's context when there is one
// processor): a store round trip is one hand-over to the stores' thread and one back, and that
// thread drains whatever the workers queued meanwhile in one go.
//
// There is a worker per processor, and when the process may run on exactly that many, each
// worker stays on one of them. The stores' thread is left free and runs wherever a worker
// waits: it works in short bursts, which the scheduler slots in beside a worker. Left free
// as well, the workers wander, two of them end up sharing a processor for a while, and the
// connections of one wait out the other's time slices, which shows as milliseconds of tail
// latency.
//
// Long store commands (a copy or fold over many records) run on fold threads, one per
// processor, so that the folds of different tags run side by side and never on the stores' thread.
// They are marked as batch work: a worker or the stores' thread that wakes takes the processor from
// a fold thread, yet beside other programs' work the folds get their fair share, so a long query
// still ends on a host that other programs keep busy.
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace kestrum {

// How many processors this process may run on (its CPU affinity; the machine's count when that
// cannot be known, 8 when neither can), at least one: what the runtime sizes its threads by, and
// the configuration's default for the series in-flight limit. Reads the affinity anew each call.
// Thread-safe.
unsigned usable_processors();

class Runtime {
 public:
  // Makes the contexts for a process that may run on `processors` processors (at least one).
  // Throws when a context cannot be made. No thread runs yet.
  explicit Runtime(unsigned processors);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // Stops and joins the threads, then drops what is still queued on any context before the
  // first context goes, so that nothing dropped refers to a context already gone.
  ~Runtime();

  // The first worker's context: start-up, signals and the accept loops run here.
  boost::asio::io_context& main() noexcept;
  // The executors of every worker context, for handing out connections.
  std::vector<boost::asio::any_io_executor> worker_executors() const;
  // The context the stores run on.
  boost::asio::io_context::executor_type store_executor() const noexcept;
  // The context of the fold threads, for the stores' long commands.
  boost::asio::io_context::executor_type fold_executor() const noexcept;
  // How many fold threads start() runs.
  std::size_t fold_threads() const noexcept { return fold_threads_; }

  // Starts one thread per context, and the fold threads; each runs until stop(). Throws when a
  // thread cannot start (the threads already started are stopped and joined first). Pins the
  // workers when the process may run on as many processors as there are workers, and more than
  // one. The fold threads are left free, at the batch scheduling policy (a WARN names a refusal).
  void start();
  // Stops every context and joins the threads; a fold under way finishes first, folds not yet
  // begun are dropped with their actors when the runtime goes. Idempotent.
  void stop();

 private:
  struct Context;
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  std::vector<std::unique_ptr<Context>> workers_;
  std::unique_ptr<Context> store_;  // absent with one processor: the stores share the worker's context
  std::unique_ptr<Context> folds_;  // run by fold_threads_ threads at once
  std::size_t fold_threads_ = 0;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrum
