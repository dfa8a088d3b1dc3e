// In-process benchmarks of the fleet queries over full default rings: an episodes call over 25
// tags of 691,200 records each (time per call and the resident memory it adds), and a series
// paint of 25 tags x 360 points x 4 fields. The rings are filled once, straight through the
// store (no HTTP), before the first benchmark runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "models/rfc3339.hpp"
#include "platform/log/log.hpp"
#include "service/kestrum_service.hpp"

namespace {

namespace asio = boost::asio;
using kestrum::AppState;
using kestrum::models::ClientStats;
using kestrum::service::KestrumService;
namespace command = kestrum::storage::command;
namespace result = kestrum::storage::result;

constexpr int kTags = 25;
constexpr std::uint64_t kRing = 691'200;  // the default buffer_length
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kStart = 1'786'000'000 * kSecond;

std::string tag_name(int i) {
  return "BENCH-CLIENT-SITE" + std::to_string(i);
}

// Record i of every tag: one per second; `sent` rises every time, `lost` every other record.
ClientStats record(std::uint64_t i) {
  ClientStats r;
  r.timestamp = kStart + static_cast<std::int64_t>(i) * kSecond;
  r.uptime_ms = 1000 + i * 1000;
  r.sent = i * 10;
  r.received = i * 10 - i / 2;
  r.lost = i / 2;
  r.rtt_avg_ns = 300'000 + i % 1000;
  r.rtt_p99_ns = 450'000 + i % 777;
  return r;
}

std::uint64_t status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// The length of an answer's text, written as the server writes it: 64 KiB parts, one held at a time.
std::size_t drained_bytes(kestrum::service::AnswerText& text) {
  std::size_t bytes = 0;
  std::string part;
  bool more = true;
  while (more) {
    part.clear();
    more = text.next(part, 64 * 1024);
    bytes += part.size();
  }
  return bytes;
}

// Sets the peak resident size (VmHWM) back to the current one.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// use_future needs a default-constructible value.
template <typename T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// Both stores with default ring sizes on an io_context served by every processor, the client
// rings filled once.
class Fleet {
 public:
  static Fleet& get() {
    static Fleet fleet;
    return fleet;
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return *asio::co_spawn(ctx_, optional_of(std::move(task)), asio::use_future).get();
  }

  ~Fleet() {
    svc_.reset();
    state_.reset();  // closes both stores' queues
    guard_.reset();
    for (auto& t : pool_) t.join();
  }

  const KestrumService& svc() const { return *svc_; }
  std::uint64_t rings_kb() const { return rings_kb_; }

 private:
  Fleet() : guard_(ctx_.get_executor()) {
    kestrum::log::install(kestrum::log::Format::Json, "warn", true);
    const auto config = [](std::uint64_t tags) {
      return kestrum::storage::DispatcherConfig{tags, kRing, 0, 8192, 256};
    };
    auto client = kestrum::storage::ClientDispatcher::spawn(ctx_.get_executor(), config(kTags));
    auto server = kestrum::storage::ServerDispatcher::spawn(ctx_.get_executor(), config(5));
    client.take_handle();
    server.take_handle();
    state_ = std::make_shared<const AppState>(
        AppState{kestrum::SeriesBudgets(500000, 10000, 4), std::nullopt, std::move(server), std::move(client),
                 5, 1'000'000, 361, 4096, std::max(1u, std::thread::hardware_concurrency()), true});
    svc_.emplace(state_);
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      pool_.emplace_back([this] { ctx_.run(); });
    }
    fill();
    rings_kb_ = status_kb("VmRSS:");
  }

  // One writer per tag, each inserting its ring's worth in order and retrying when refused.
  void fill() {
    std::atomic<int> left{kTags};
    std::promise<void> done;
    for (int t = 0; t < kTags; ++t) {
      asio::co_spawn(
          asio::make_strand(ctx_),
          [&, t]() -> asio::awaitable<void> {
            const auto tag = tag_name(t);
            for (std::uint64_t i = 0; i < kRing;) {
              command::Insert<ClientStats> insert{record(i)};
              auto reply = co_await state_->client_dispatcher.send(tag, std::move(insert));
              if (reply && std::holds_alternative<result::Inserted>(*reply)) ++i;
            }
            if (--left == 0) done.set_value();
          },
          asio::detached);
    }
    done.get_future().wait();
  }

  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::shared_ptr<const AppState> state_;
  std::optional<KestrumService> svc_;
  std::vector<std::thread> pool_;
  std::uint64_t rings_kb_ = 0;
};

// Episodes of one counter over every record of the 25 rings (a time window covering all of
// them), default limit 20. "sent" rises with every record (one long episode per tag); "lost"
// with every other record (345,600 episodes per tag, 8.6 million in the call).
void BM_EpisodesFullRings(benchmark::State& state, const char* field) {
  auto& fleet = Fleet::get();
  const auto from = kestrum::models::nanos_to_rfc3339(kStart);
  const auto to = kestrum::models::nanos_to_rfc3339(kStart + static_cast<std::int64_t>(kRing) * kSecond);
  std::uint64_t peak_kb = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto before = status_kb("VmRSS:");
    reset_peak_rss();
    auto answer = fleet.svc().classify_episodes(fleet.run(
        fleet.svc().get_episodes("client", std::nullopt, std::nullopt, std::nullopt, from, to, field, "1",
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
    const auto peak = status_kb("VmHWM:");
    peak_kb = std::max(peak_kb, peak > before ? peak - before : 0);
    if (!answer.ok()) state.SkipWithError("episodes call failed");
    bytes = answer.ok() ? drained_bytes(*answer.value()) : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["peak_rss_above_rings_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["rings_MB"] = static_cast<double>(fleet.rings_kb()) / 1024.0;
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(BM_EpisodesFullRings, sent, "sent")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_EpisodesFullRings, lost, "lost")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A series paint: 25 tags, 361 newest records (360 points) each, 4 fields. The default
// series_max_points (360 records) is raised by one for the 360 points.
void BM_SeriesPaint(benchmark::State& state) {
  auto& fleet = Fleet::get();
  kestrum::service::SeriesArgs args;
  args.type = "client";
  for (int t = 0; t < kTags; ++t) args.tag.push_back(tag_name(t));
  args.fields = {"sent", "lost", "rtt_avg_ns", "rtt_p99_ns"};
  args.samples = "361";
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = fleet.svc().classify_series(fleet.run(fleet.svc().get_series_request(args, false)));
    if (!answer.ok()) state.SkipWithError("series call failed");
    bytes = answer.ok() ? drained_bytes(*answer.value()) : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SeriesPaint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
