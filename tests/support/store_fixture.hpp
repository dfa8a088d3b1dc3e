#pragma once
// A real record store for service tests: both dispatchers on an io_context run by two threads,
// and helpers that run one service coroutine to completion from the test thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_state.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service::testing {

struct StoreLimits {
  std::uint64_t client_tags = 25;
  std::uint64_t server_tags = 5;
  std::uint64_t buffer_length = 100;
  std::uint64_t handler_channel_size = 64;
  std::uint64_t retry_after_secs = 5;
  std::uint64_t max_query_limit = 1000000;
  std::uint64_t series_inflight = 2;
  bool dump = true;
  bool folds = false;  // a query's own long work runs on a thread of its own, however short
};

inline std::shared_ptr<const AppState> make_state(boost::asio::io_context& io, const StoreLimits& limits,
                                                  std::optional<storage::FoldThreads> folds = std::nullopt) {
  const auto config = [&](std::uint64_t tags) {
    return storage::DispatcherConfig{tags, limits.buffer_length, 0, limits.handler_channel_size, 64};
  };
  auto client = storage::ClientDispatcher::spawn(io.get_executor(), config(limits.client_tags));
  auto server = storage::ServerDispatcher::spawn(io.get_executor(), config(limits.server_tags));
  client.take_handle();
  server.take_handle();
  return std::make_shared<const AppState>(AppState{SeriesBudgets(500000, 10000, 4), std::nullopt,
                                                   std::move(server), std::move(client),
                                                   limits.retry_after_secs, limits.max_query_limit, 360, 4096,
                                                   limits.series_inflight, limits.dump, folds});
}

// use_future needs a default-constructible value.
template <typename T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

class LiveStore {
 public:
  // One thread keeps log capture in tests free of races; two exercise the store's strands.
  explicit LiveStore(const StoreLimits& limits = {}, int threads = 2)
      : state_(make_state(
            io_, limits,
            limits.folds ? std::optional(storage::FoldThreads{folds_.get_executor(), 0}) : std::nullopt)),
        svc_(state_) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
    threads_.emplace_back([this] { folds_.run(); });
  }
  ~LiveStore() {
    svc_ = KestrumService(nullptr);
    state_.reset();  // closes both stores' queues
    guard_.reset();
    folds_guard_.reset();
    for (auto& t : threads_) t.join();
  }

  const KestrumService& svc() const { return svc_; }
  const std::shared_ptr<const AppState>& state() const { return state_; }

  // Runs `task` on the store's context and waits for its value.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return *boost::asio::co_spawn(io_, optional_of(std::move(task)), boost::asio::use_future).get();
  }

  std::uint64_t post(const std::string& payload) {
    auto outcome = svc_.classify_collect(run(svc_.collect(payload)));
    EXPECT_TRUE(outcome.ok()) << payload;
    return std::get<InsertOutcome::Inserted>(outcome.value().v).sequence;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io_.get_executor()};
  boost::asio::io_context folds_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> folds_guard_{
      folds_.get_executor()};
  std::shared_ptr<const AppState> state_;
  KestrumService svc_;
  std::vector<std::thread> threads_;
};

// Sender time of the n-th test record: 2026-08-15T10:00:00Z plus n seconds.
inline std::string client_time(int n) {
  return fmt::format("2026-08-15T{:02}:{:02}:{:02}.000000000Z", 10 + n / 3600, n / 60 % 60, n % 60);
}

// An ingest payload of a client record; `n` varies every counter and the time.
inline std::string client_payload(const std::string& tag, int n, int lost = 0) {
  return "{\"tag\":\"" + tag + "\",\"event\":\"stats\",\"timestamp\":\"" + client_time(n) +
         "\",\"uptime_ms\":" + std::to_string(1000 + n) + ",\"sent\":" + std::to_string(10 * n) +
         ",\"received\":" + std::to_string(10 * n) + ",\"lost\":" + std::to_string(lost) +
         ",\"duplicated\":0,\"reordered\":0,\"too_high\":0,\"too_low\":0,\"rtt_min_ns\":1,\"rtt_avg_ns\":2,"
         "\"rtt_max_ns\":3,\"icmp_host_unreachable\":0,\"icmp_network_unreachable\":0,\"icmp_port_"
         "unreachable\":0,"
         "\"send_error\":0,\"recv_error\":0}";
}

inline std::string server_payload(const std::string& tag, int n) {
  return "{\"tag\":\"" + tag +
         "\",\"event\":\"stats\",\"timestamp\":\"2026-08-15T09:52:39Z\",\"uptime_ms\":" +
         std::to_string(1000 + n) + ",\"packets_sent\":" + std::to_string(n) +
         ",\"packets_received\":" + std::to_string(n) +
         ",\"send_error\":0,\"recv_error\":0,\"decode_error\":0,\"invalid_key\":0}";
}

}  // namespace kestrum::service::testing
