// In-process benchmarks of the record store: insert throughput through one dispatcher, and the
// round trip of a Newest(1) query while inserts run, with the io_context on 1, 2 or all threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.hpp"
#include "storage/dispatcher.hpp"

namespace {

namespace asio = boost::asio;
using kestrum::models::ClientStats;
using kestrum::storage::ClientDispatcher;
using kestrum::storage::DispatcherConfig;
namespace command = kestrum::storage::command;
namespace result = kestrum::storage::result;
using Clock = std::chrono::steady_clock;

// An io_context served by `threads` threads with one client-record store on it.
class Runtime {
 public:
  // Installs the logger at warn level before the store starts, then spawns the store and the pool;
  // the guard, made from ctx_ first, keeps each run() call from returning while no handler is
  // queued.
  explicit Runtime(unsigned threads) : guard_(ctx_.get_executor()) {
    kestrum::log::install(kestrum::log::Format::Json, "warn", true);
    // Every benchmark here uses at most 25 tags (25 write tags, or 24 load tags plus the probe),
    // under the 64-tag cap.
    DispatcherConfig config{/*max_tags=*/64, /*buffer_length=*/4096, /*idle_timeout=*/0,
                            /*handler_channel_size=*/8192, /*actor_channel_size=*/256};
    store_.emplace(ClientDispatcher::spawn(ctx_.get_executor(), config));
    for (unsigned i = 0; i < threads; ++i) pool_.emplace_back([this] { ctx_.run(); });
  }
  // The store goes first, then the guard, so run() can return once the queued work ends; join
  // waits for each pool thread before ctx_ is destroyed.
  ~Runtime() {
    store_.reset();
    guard_.reset();
    for (auto& t : pool_) t.join();
  }

  asio::io_context& ctx() { return ctx_; }
  const ClientDispatcher& store() const { return *store_; }

 private:
  asio::io_context ctx_;
  // Declared after ctx_, since the initializer list builds it from ctx_'s executor.
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::optional<ClientDispatcher> store_;
  std::vector<std::thread> pool_;
};

// Seconds per query when each iteration runs `queries` of them.
benchmark::Counter per_query(int queries) {
  // kIsIterationInvariantRate multiplies by the iteration count and divides by elapsed time, and
  // kInvert turns that rate into seconds each: 5 iterations of 200 queries in 0.01 s give
  // 100,000/s, shown as 10 µs.
  return benchmark::Counter(queries,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

unsigned all_threads() {
  // hardware_concurrency may report 0 when the count is unknown, so the result is at least 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Record 3 has timestamp 3, uptime_ms 4, sent 30 and received 27; the other fields keep their
// defaults.
ClientStats record(std::uint64_t i) {
  ClientStats r;
  r.timestamp = static_cast<std::int64_t>(i);
  r.uptime_ms = i + 1;
  r.sent = i * 10;
  r.received = i * 9;
  return r;
}

asio::awaitable<void> insert_loop(const ClientDispatcher& store, std::string tag, int count,
                                  std::atomic<std::uint64_t>& busy) {
  for (int i = 0; i < count; ++i) {
    command::Insert<ClientStats> insert{record(static_cast<std::uint64_t>(i))};
    auto reply = co_await store.send(tag, std::move(insert));
    // A Busy reply is counted, not retried, so each writer still makes exactly count attempts and
    // the items-processed figure includes refused ones.
    if (reply && std::holds_alternative<result::Busy>(*reply)) ++busy;
  }
}

// Inserts per second: 64 concurrent writers spread over `tags` tags, 25,600 inserts a batch.
void BM_InsertThroughput(benchmark::State& state) {
  const int tags = static_cast<int>(state.range(0));
  // A threads argument of 0 means every hardware thread.
  const unsigned threads = state.range(1) == 0 ? all_threads() : static_cast<unsigned>(state.range(1));
  constexpr int kWriters = 64;
  constexpr int kPerWriter = 400;
  // The runtime and its threads are built once per run, outside the timed loop; busy adds up over
  // every iteration.
  Runtime rt(threads);
  std::atomic<std::uint64_t> busy{0};
  for (auto _ : state) {
    std::atomic<int> left{kWriters};
    std::promise<void> done;
    for (int w = 0; w < kWriters; ++w) {
      // Each writer gets its own strand; w % tags maps the 64 writers onto the tags, so with 25
      // tags, tags 0 to 13 get three writers and 14 to 24 get two.
      asio::co_spawn(asio::make_strand(rt.ctx()),
                     insert_loop(rt.store(), "tag-" + std::to_string(w % tags), kPerWriter, busy),
                     [&](std::exception_ptr) {
                       // The last writer to finish, whatever its outcome, fulfils the promise the
                       // timing thread waits on.
                       if (--left == 0) done.set_value();
                     });
    }
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kWriters * kPerWriter);
  state.counters["busy"] = static_cast<double>(busy.load());
  state.counters["threads"] = threads;
}
BENCHMARK(BM_InsertThroughput)
    ->ArgNames({"tags", "threads"})
    ->ArgsProduct({{1, 25}, {1, 2, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Round trip of Newest(1) for one tag while 8 writers keep inserting into 24 other tags. An
// iteration is 200 queries one after another; `per_query` is the mean round trip, p50 and p99
// its percentiles in microseconds.
void BM_NewestRoundTripUnderInserts(benchmark::State& state) {
  const unsigned threads = state.range(0) == 0 ? all_threads() : static_cast<unsigned>(state.range(0));
  constexpr int kProbes = 200;
  Runtime rt(threads);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> busy{0};
  std::atomic<int> writers_left{8};
  std::promise<void> writers_done;
  for (int w = 0; w < 8; ++w) {
    asio::co_spawn(
        asio::make_strand(rt.ctx()),
        [&, w]() -> asio::awaitable<void> {
          std::uint64_t i = 0;
          while (!stop) {
            // Writer w starts at load tag 3w mod 24 and steps through all 24, so the writers sit
            // on different tags at each step: writer 2 starts at load-6.
            std::string t = "load-" + std::to_string((static_cast<std::uint64_t>(w) * 3 + i) % 24);
            command::Insert<ClientStats> insert{record(i++)};
            auto reply = co_await rt.store().send(std::move(t), std::move(insert));
            if (reply && std::holds_alternative<result::Busy>(*reply)) ++busy;
          }
        },
        [&](std::exception_ptr) {
          if (--writers_left == 0) writers_done.set_value();
        });
  }
  {
    // Gives the probe tag one record before timing so Newest(1) has something to return; waiting
    // on the future keeps the seed out of the timed loop.
    std::promise<void> seeded;
    asio::co_spawn(
        rt.ctx(),
        [&]() -> asio::awaitable<void> {
          command::Insert<ClientStats> insert{record(0)};
          co_await rt.store().send("probe", std::move(insert));
          seeded.set_value();
        },
        asio::detached);
    seeded.get_future().wait();
  }

  std::vector<double> samples_us;
  for (auto _ : state) {
    std::promise<Clock::duration> batch;
    asio::co_spawn(
        asio::make_strand(rt.ctx()),
        [&]() -> asio::awaitable<void> {
          const auto start = Clock::now();
          for (int i = 0; i < kProbes; ++i) {
            const auto t0 = Clock::now();
            std::string tag = "probe";
            auto reply = co_await rt.store().send(std::move(tag), command::Newest{1});
            // Each round trip is timed alone; samples are pushed only from this coroutine and read
            // after its batch future, so the vector needs no lock.
            samples_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            if (!reply) std::abort();
          }
          batch.set_value(Clock::now() - start);
        },
        asio::detached);
    const auto elapsed = batch.get_future().get();
    // Manual time is the batch as measured inside the coroutine, leaving the spawn and the future
    // handoff out.
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  // The writers capture rt, stop and busy by reference, so they must all end before this frame and
  // its runtime are destroyed.
  stop = true;
  writers_done.get_future().wait();

  std::sort(samples_us.begin(), samples_us.end());
  if (!samples_us.empty()) {
    // Samples pile up over every iteration of the run: 5 iterations give 1000 samples, so p50 is
    // index 500 and p99 index 990.
    state.counters["p50_us"] = samples_us[samples_us.size() / 2];
    state.counters["p99_us"] = samples_us[samples_us.size() * 99 / 100];
  }
  state.counters["per_query"] = per_query(kProbes);
  state.counters["busy"] = static_cast<double>(busy.load());
  state.counters["threads"] = threads;
}
BENCHMARK(BM_NewestRoundTripUnderInserts)
    ->ArgNames({"threads"})
    ->Args({1})
    ->Args({2})
    ->Args({0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same round trip with nothing else running: the floor of one request's cost.
void BM_NewestRoundTripIdle(benchmark::State& state) {
  const unsigned threads = state.range(0) == 0 ? all_threads() : static_cast<unsigned>(state.range(0));
  constexpr int kProbes = 200;
  Runtime rt(threads);
  {
    std::promise<void> seeded;
    asio::co_spawn(
        rt.ctx(),
        [&]() -> asio::awaitable<void> {
          command::Insert<ClientStats> insert{record(0)};
          co_await rt.store().send("probe", std::move(insert));
          seeded.set_value();
        },
        asio::detached);
    // Same seeding as the loaded case, but no writers are started, so the figure is the round trip
    // alone.
    seeded.get_future().wait();
  }
  for (auto _ : state) {
    std::promise<Clock::duration> batch;
    asio::co_spawn(
        asio::make_strand(rt.ctx()),
        [&]() -> asio::awaitable<void> {
          const auto start = Clock::now();
          for (int i = 0; i < kProbes; ++i) {
            std::string tag = "probe";
            auto reply = co_await rt.store().send(std::move(tag), command::Newest{1});
            if (!reply) std::abort();
          }
          batch.set_value(Clock::now() - start);
        },
        asio::detached);
    const auto elapsed = batch.get_future().get();
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  state.counters["per_query"] = per_query(kProbes);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_NewestRoundTripIdle)
    ->ArgNames({"threads"})
    ->Args({1})
    ->Args({2})
    ->Args({0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
