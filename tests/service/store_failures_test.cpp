// A store that is full answers at once as overloaded; a store that is gone answers internal.
#include <gtest/gtest.h>

#include <chrono>

#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using namespace std::chrono_literals;
using testing::optional_of;

template <typename T>
bool ready(const std::future<T>& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

TEST(StoreFailures, FullQueueIsOverloadedAtOnceAndAGoneStoreIsInternal) {
  // The store's context never runs: its request queue (room for one) is never drained.
  auto stalled = std::make_unique<boost::asio::io_context>();
  auto state =
      testing::make_state(*stalled, testing::StoreLimits{.handler_channel_size = 1, .retry_after_secs = 7});
  boost::asio::io_context io;
  const KestrumService svc(state);

  auto waiting =
      boost::asio::co_spawn(io, optional_of(svc.get_latest("T", "client", 1)), boost::asio::use_future);
  io.poll();
  EXPECT_FALSE(ready(waiting));

  auto refused =
      boost::asio::co_spawn(io, optional_of(svc.get_oldest("T", "client", 1)), boost::asio::use_future);
  const std::string payload = testing::client_payload("T", 0);  // borrowed until the call ends
  auto refused_insert = boost::asio::co_spawn(io, optional_of(svc.collect(payload)), boost::asio::use_future);
  io.poll();
  ASSERT_TRUE(ready(refused));
  ASSERT_TRUE(ready(refused_insert));
  EXPECT_EQ(svc.classify_query(*refused.get()).error(), ServiceError::overloaded("server overloaded", 7));
  EXPECT_EQ(svc.classify_collect(*refused_insert.get()).error(),
            ServiceError::overloaded("server overloaded", 7));

  // The store ends: the queued request's reply is dropped, and later requests find it closed.
  stalled.reset();
  io.restart();
  io.run_for(200ms);
  ASSERT_TRUE(ready(waiting));
  EXPECT_EQ(svc.classify_query(*waiting.get()).error(), ServiceError::internal());

  io.restart();
  auto status =
      boost::asio::co_spawn(io, optional_of(svc.get_status("T", "client")), boost::asio::use_future);
  auto tags = boost::asio::co_spawn(io, optional_of(svc.list_all_tags()), boost::asio::use_future);
  io.run_for(200ms);
  ASSERT_TRUE(ready(status));
  ASSERT_TRUE(ready(tags));
  EXPECT_EQ(svc.classify_status(*status.get()).error(), ServiceError::internal());
  EXPECT_EQ(svc.classify_list_tags_both(*tags.get()).error(), ServiceError::internal());
}

}  // namespace
}  // namespace kestrum::service
