// Tag isolation: a long command on one tag waits on the fold threads without holding up other
// tags, while its own tag's commands still run one at a time and in arrival order. The fold
// threads are an io_context the test serves by hand, so a long command can be held there.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "platform/sync/oneshot.hpp"
#include "store_support.hpp"
#include "support/log_capture.hpp"

namespace kestrum::storage {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using Client = ClientDispatcher;
using Reply = platform::OneShot<DispatchResult<ClientStats>>::Receiver;

// Sends one request from a task of its own and hands back where its reply will arrive.
Reply start(asio::io_context& ctx, const Client& d, std::string tag, DispatcherCommand<ClientStats> command) {
  auto [tx, rx] = platform::OneShot<DispatchResult<ClientStats>>::make();
  asio::co_spawn(
      ctx,
      [&d, tag = std::move(tag), command = std::move(command),
       tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        auto reply = co_await d.send(std::move(tag), std::move(command));
        if (reply) tx.send(std::move(*reply));
      },
      asio::detached);
  return std::move(rx);
}

asio::awaitable<DispatchResult<ClientStats>> take(Reply& r) {
  auto v = co_await r.receive();
  if (!v) throw std::runtime_error("no reply");
  co_return std::move(*v);
}

std::vector<std::uint64_t> sequences(const DispatchResult<ClientStats>& reply) {
  std::vector<std::uint64_t> out;
  for (const auto& r : std::get<result::Ok<ClientStats>>(reply).response.records) out.push_back(r.sequence);
  return out;
}

// Fails instead of hanging when `op` is held up.
template <typename V>
asio::awaitable<V> within(std::chrono::milliseconds limit, asio::awaitable<V> op) {
  auto raced = co_await (std::move(op) || sleep_for(limit));
  if (raced.index() != 0) throw std::runtime_error("held up");
  co_return std::get<0>(std::move(raced));
}

// Serves the held fold context on a thread of its own from construction on.
class ReleasedFolds {
 public:
  explicit ReleasedFolds(asio::io_context& folds) : guard_(asio::make_work_guard(folds)) {
    thread_ = std::thread([&folds] { folds.run(); });
  }
  ~ReleasedFolds() {
    guard_.reset();
    thread_.join();
  }

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

StoreExecutors held(asio::io_context& ctx, asio::io_context& folds, std::size_t min_records) {
  return StoreExecutors{ctx.get_executor(), FoldThreads{folds.get_executor(), min_records}};
}

TEST(TagIsolation, AHeldLongCommandDoesNotHoldUpOtherTags) {
  asio::io_context ctx;
  asio::io_context folds;
  std::optional<ReleasedFolds> released;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(held(ctx, folds, 2), config());
    for (std::uint64_t i = 0; i < 3; ++i) co_await insert(d, "a", client(1000 + i));
    Reply dump = start(ctx, d, "a", command::Dump{});
    Reply queued = start(ctx, d, "a", command::Insert<ClientStats>{client(2000)});

    // Another tag's inserts and short queries are answered meanwhile.
    for (std::uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(co_await within(std::chrono::seconds(5), insert(d, "b", client(1000 + i))), i);
    }
    auto newest = co_await within(std::chrono::seconds(5), ask(d, "b", command::Newest{1}));
    EXPECT_EQ(sequences(newest), std::vector<std::uint64_t>{2});
    EXPECT_FALSE(dump.ready()) << "the long command waits for the fold threads";
    EXPECT_FALSE(queued.ready()) << "the tag's next command waits behind it";

    released.emplace(folds);
    co_await dump.receive();
    co_await queued.receive();
    released.reset();
  });
}

// One tag's commands, long and short mixed, are answered in arrival order, each seeing the
// effect of those before it and none of those after.
TEST(TagIsolation, OneTagsCommandsKeepTheirOrderAroundALongOne) {
  asio::io_context ctx;  // one thread: the requests reach the dispatcher in the order sent
  asio::io_context folds;
  std::optional<ReleasedFolds> released;
  run(ctx, 1, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(held(ctx, folds, 3), config());
    for (std::uint64_t i = 0; i < 3; ++i) co_await insert(d, "a", client(1000 + i));
    std::vector<Reply> replies;
    replies.push_back(start(ctx, d, "a", command::Dump{}));                             // apart
    replies.push_back(start(ctx, d, "a", command::Insert<ClientStats>{client(2000)}));  // in place
    replies.push_back(start(ctx, d, "a", command::Newest{2}));                          // in place
    replies.push_back(start(ctx, d, "a", command::Dump{}));                             // apart
    replies.push_back(start(ctx, d, "a", command::Status{}));                           // in place
    co_await insert(d, "b", client(1));  // queued after every one of a's: all forwarded now
    co_await asio::post(ctx, asio::use_awaitable);
    for (const auto& r : replies) EXPECT_FALSE(r.ready()) << "nothing overtakes the held dump";

    released.emplace(folds);
    std::vector<DispatchResult<ClientStats>> got;
    for (auto& r : replies) got.push_back(*co_await r.receive());
    released.reset();
    EXPECT_EQ(sequences(got[0]), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(std::get<result::Inserted>(got[1]).sequence, 3u);
    EXPECT_EQ(sequences(got[2]), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ(sequences(got[3]), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(std::get<result::Status<ClientStats>>(got[4]).response.metadata.count, 4u);
  });
}

// Which commands count as long: those that may read at least `min_records` records.
TEST(TagIsolation, OnlyCommandsSpanningEnoughRecordsGoApart) {
  struct Case {
    const char* name;
    DispatcherCommand<ClientStats> command;
    bool apart;
  };
  // The ring holds 4 records (sequences 0 to 3); long from 3.
  const EpisodeWalk kSessions{EpisodeWalk::Session{}};
  const std::vector<Case> cases = {
      {"insert", command::Insert<ClientStats>{client(5000)}, false},
      {"status", command::Status{}, false},
      {"newest 2", command::Newest{2}, false},
      {"newest 3", command::Newest{3}, true},
      {"oldest 2", command::Oldest{2}, false},
      {"oldest past the ring", command::Oldest{100}, true},
      {"sequence, limit 2", command::BySequence{1, 2, QueryDirection::Forward}, false},
      {"sequence, limit 3", command::BySequence{1, 3, QueryDirection::Forward}, true},
      {"dump", command::Dump{}, true},
      {"time range", command::TimeRange{std::nullopt, std::nullopt, 1, QueryDirection::Forward, std::nullopt},
       true},
      {"window aggregate, time window", command::WindowAggregate{}, true},
      {"window aggregate, newest 2", command::WindowAggregate{WindowSelection{2, std::nullopt, std::nullopt}},
       false},
      {"window aggregate, newest 3", command::WindowAggregate{WindowSelection{3, std::nullopt, std::nullopt}},
       true},
      {"episodes, newest 2", command::FindEpisodes{kSessions, WindowSelection{2, std::nullopt, std::nullopt}},
       false},
      {"episodes, time window", command::FindEpisodes{kSessions, WindowSelection{}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    asio::io_context folds;
    bool went_apart = false;
    run(ctx, 1, [&]() -> asio::awaitable<void> {
      auto d = Client::spawn(held(ctx, folds, 3), config());
      for (std::uint64_t i = 0; i < 4; ++i) co_await insert(d, "a", client(1000 + i));
      Reply reply = start(ctx, d, "a", c.command);
      while (!reply.ready()) {
        folds.restart();
        if (folds.poll() > 0) went_apart = true;
        co_await asio::post(ctx, asio::use_awaitable);
      }
      (void)co_await take(reply);
    });
    EXPECT_EQ(went_apart, c.apart);
  }
}

// A read whose caller has gone (a timed-out request; a fleet query that ended) is not started,
// whether it was still queued at its tag or already waiting for a fold thread: nobody would see
// its answer. An insert whose caller has gone still stores its record.
TEST(TagIsolation, AReadWhoseCallerHasGoneIsNotStarted) {
  for (const bool waiting_for_a_fold : {false, true}) {
    SCOPED_TRACE(waiting_for_a_fold ? "gone while waiting for a fold thread"
                                    : "gone while queued at its tag");
    kestrum::testing::LogCapture capture("debug");
    asio::io_context ctx;  // one thread: each yield below lets every handler queued before it run
    asio::io_context folds;
    std::optional<ReleasedFolds> released;
    run(ctx, 1, [&]() -> asio::awaitable<void> {
      auto d = Client::spawn(held(ctx, folds, 2), config());
      for (std::uint64_t i = 0; i < 3; ++i) co_await insert(d, "a", client(1000 + i));
      for (std::uint64_t i = 0; i < 3; ++i) co_await insert(d, "b", client(1000 + i));
      // Tag a's dump is held on the fold threads; the read on b (logged when it runs) either
      // waits behind a's dump in the fold queue, or at b behind a dump of its own.
      auto a_dump = d.offer("a", command::Dump{});
      std::optional<Client::Pending> b_dump;
      if (!waiting_for_a_fold) b_dump.emplace(d.offer("b", command::Dump{}));
      command::TimeRange scan{std::nullopt, std::nullopt, 10, QueryDirection::Forward, std::nullopt};
      std::optional<Client::Pending> gone_read(d.offer("b", std::move(scan)));
      std::optional<Client::Pending> gone_insert(d.offer("b", command::Insert<ClientStats>{client(2000)}));
      for (int i = 0; i < 10; ++i) co_await asio::post(ctx, asio::use_awaitable);
      gone_read.reset();
      gone_insert.reset();

      released.emplace(folds);
      EXPECT_TRUE(co_await a_dump.reply());
      if (b_dump) {
        EXPECT_TRUE(co_await b_dump->reply());
      }
      auto status = co_await ask(d, "b", command::Status{});
      EXPECT_EQ(std::get<result::Status<ClientStats>>(status).response.metadata.count, 4u)
          << "the insert stored its record";
      released.reset();
    });
    for (const auto& e : capture.events()) EXPECT_NE(e.message, "TimeRange query received");
  }
}

}  // namespace
}  // namespace kestrum::storage
