#pragma once
// Shared pieces of the store tests: records, a log capture that parses the JSON lines, and a
// runner that serves an io_context on several threads until every task has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "models/records.hpp"
#include "platform/log/log.hpp"
#include "storage/dispatcher.hpp"

namespace kestrum::storage::testing {

namespace asio = boost::asio;
using models::ClientStats;
using models::ServerStats;

inline ClientStats client(std::uint64_t uptime_ms, std::uint64_t sent = 0, std::int64_t timestamp = 0) {
  ClientStats r;
  r.timestamp = timestamp;
  r.uptime_ms = uptime_ms;
  r.sent = sent;
  return r;
}

inline std::string text(const boost::json::value& v) {
  return std::string(v.as_string());
}
inline std::int64_t number(const boost::json::value& v) {
  return v.to_number<std::int64_t>();
}

// Collects every log line as parsed JSON while alive; lines from all threads.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "debug") {
    log::install(log::Format::Json, filter, true);
    log::set_output_for_testing([this](std::string_view line) {
      auto v = boost::json::parse(line);
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(v));
    });
  }
  ~LogCapture() {
    log::set_output_for_testing({});
    log::install(log::Format::Json, "info", true);
  }

  // The fields object (message included) of every event with `message`, in logging order.
  std::vector<boost::json::object> with_message(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::object> out;
    for (const auto& v : lines_) {
      const auto& fields = v.at("fields").as_object();
      if (fields.at("message").as_string() == message) out.push_back(fields);
    }
    return out;
  }

  // The level and target of the first event with `message`.
  std::optional<std::pair<std::string, std::string>> level_and_target(std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& v : lines_) {
      if (v.at("fields").at("message").as_string() == message) {
        return std::pair{std::string(v.at("level").as_string()), std::string(v.at("target").as_string())};
      }
    }
    return std::nullopt;
  }

  // Messages in logging order.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& v : lines_) out.emplace_back(v.at("fields").at("message").as_string());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<boost::json::value> lines_;
};

// Runs `body` as a coroutine on a strand of `ctx` (a coroutine that races operations with `||`
// must not have its branches run on two threads at once), serves `ctx` on `threads` threads until no work is
// left, and rethrows a failure of `body`.
inline void run(asio::io_context& ctx, unsigned threads, std::function<asio::awaitable<void>()> body) {
  std::exception_ptr failure;
  asio::co_spawn(asio::make_strand(ctx), body(), [&](std::exception_ptr e) { failure = e; });
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ctx.run(); });
  ctx.run();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

inline asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

inline DispatcherConfig config(std::uint64_t max_tags = 16, std::uint64_t buffer_length = 16,
                               std::uint64_t handler_channel_size = 1024,
                               std::uint64_t actor_channel_size = 256) {
  return DispatcherConfig{max_tags, buffer_length, 0, handler_channel_size, actor_channel_size};
}

// The reply of one request, which must exist (the store is not gone).
template <typename T>
asio::awaitable<DispatchResult<T>> ask(const Dispatcher<T>& d, std::string tag,
                                       std::type_identity_t<DispatcherCommand<T>> command) {
  auto reply = co_await d.send(std::move(tag), std::move(command));
  if (!reply) throw std::runtime_error("store gone");
  co_return std::move(*reply);
}

template <typename T>
asio::awaitable<std::uint64_t> insert(const Dispatcher<T>& d, std::string tag, T record) {
  auto reply = co_await ask(d, std::move(tag), command::Insert<T>{record});
  if (const auto* ins = std::get_if<result::Inserted>(&reply)) co_return ins->sequence;
  throw std::runtime_error("insert not stored");
}

template <typename T>
asio::awaitable<std::vector<std::string>> list_tags(const Dispatcher<T>& d) {
  auto reply = co_await ask(d, "", command::ListTags{});
  auto tags = std::get<result::Tags>(reply).tags;
  std::sort(tags.begin(), tags.end());
  co_return tags;
}

}  // namespace kestrum::storage::testing
