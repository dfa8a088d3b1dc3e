#include "runtime.hpp"

#include <algorithm>
#include <utility>

namespace kestrum {

namespace asio = boost::asio;

// An io_context whose services can be shut down ahead of its destruction: a handler dropped
// from one context may own a socket or timer of another, which must still exist then.
struct Runtime::Context : asio::io_context {
  Context() : asio::io_context(1) {}
  using asio::io_context::shutdown;
};

Runtime::Runtime(unsigned processors) {
  const unsigned workers = processors >= 4 ? processors - 1 : std::max(processors, 1u);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.push_back(std::make_unique<Context>());
  if (processors > 1) store_ = std::make_unique<Context>();
}

Runtime::~Runtime() {
  stop();
  for (auto& c : workers_) c->shutdown();
  if (store_) store_->shutdown();
  store_.reset();
  workers_.clear();
}

asio::io_context& Runtime::main() noexcept { return *workers_.front(); }

std::vector<asio::any_io_executor> Runtime::worker_executors() const {
  std::vector<asio::any_io_executor> out;
  out.reserve(workers_.size());
  for (const auto& c : workers_) out.emplace_back(c->get_executor());
  return out;
}

asio::io_context::executor_type Runtime::store_executor() const noexcept {
  return (store_ ? store_ : workers_.front())->get_executor();
}

void Runtime::start() {
  auto launch = [this](Context& c) {
    guards_.push_back(asio::make_work_guard(c));
    threads_.emplace_back([&c] { c.run(); });
  };
  try {
    for (auto& c : workers_) launch(*c);
    if (store_) launch(*store_);
  } catch (...) {
    stop();
    throw;
  }
}

void Runtime::stop() {
  guards_.clear();
  for (auto& c : workers_) c->stop();
  if (store_) store_->stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace kestrum
