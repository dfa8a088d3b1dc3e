// The store as its callers see it: requests through a Dispatcher on an io_context served by
// several threads, actors answering, idle eviction, back-pressure and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "store_support.hpp"

namespace kestrum::storage {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using Client = ClientDispatcher;

// Several tags inserted concurrently from many tasks on many threads: each tag's life numbers
// its records 0, 1, 2, ... without gaps or repeats, and the newest record is the last one.
TEST(Dispatcher, SequencesCountFromZeroPerTagUnderConcurrency) {
  constexpr int kTags = 5;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 200;
  asio::io_context ctx;
  std::mutex mutex;
  std::map<std::string, std::vector<std::uint64_t>> seen;
  std::vector<std::string> tags_listed;

  run(ctx, 4, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(kTags, /*buffer_length=*/512));
    std::atomic<int> writers_left{kTags * kWriters};
    auto all_done = std::make_shared<asio::steady_timer>(ctx, std::chrono::steady_clock::time_point::max());
    for (int t = 0; t < kTags; ++t) {
      for (int w = 0; w < kWriters; ++w) {
        asio::co_spawn(
            asio::make_strand(ctx),
            [&, t, all_done]() -> asio::awaitable<void> {
              const std::string tag = "tag-" + std::to_string(t);
              for (int i = 0; i < kPerWriter; ++i) {
                const auto seq = co_await insert(d, tag, client(1000 + static_cast<std::uint64_t>(i)));
                std::lock_guard lock(mutex);
                seen[tag].push_back(seq);
              }
              if (--writers_left == 0) all_done->cancel();
            },
            asio::detached);
      }
    }
    try {
      co_await all_done->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
    tags_listed = co_await list_tags(d);
    auto newest = co_await ask(d, "tag-0", command::Newest{1});
    const auto& ok = std::get<result::Ok<ClientStats>>(newest).response;
    EXPECT_EQ(ok.count, 1u);
    EXPECT_EQ(ok.records.at(0).sequence, static_cast<std::uint64_t>(kWriters * kPerWriter - 1));
    EXPECT_EQ(ok.metadata.count, 512u);
    EXPECT_EQ(ok.metadata.min_sequence, static_cast<std::uint64_t>(kWriters * kPerWriter - 512));
    EXPECT_EQ(ok.metadata.max_sequence, static_cast<std::uint64_t>(kWriters * kPerWriter - 1));
  });

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kTags));
  for (auto& [tag, seqs] : seen) {
    std::sort(seqs.begin(), seqs.end());
    for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i) << tag;
    EXPECT_EQ(seqs.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  }
  EXPECT_EQ(tags_listed, (std::vector<std::string>{"tag-0", "tag-1", "tag-2", "tag-3", "tag-4"}));
}

// With one slot in the request queue and the dispatcher not yet run, a second request is
// answered Busy at once; the first is still answered.
TEST(Dispatcher, FullRequestQueueAnswersBusyAtOnce) {
  asio::io_context ctx;  // one thread: the order of the steps below is fixed
  std::optional<std::optional<DispatchResult<ClientStats>>> first, second;
  run(ctx, 1, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(4, 4, /*handler_channel_size=*/1));
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { first = co_await d.send("", command::ListTags{}); },
        asio::detached);
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { second = co_await d.send("", command::ListTags{}); },
        asio::detached);
    while (!first || !second) co_await asio::post(ctx, asio::use_awaitable);
  });
  ASSERT_TRUE(*first && *second);
  EXPECT_TRUE(std::holds_alternative<result::Tags>(**first));
  EXPECT_TRUE(std::holds_alternative<result::Busy>(**second));
}

// A tag whose command queue is full gets Busy; another tag is served meanwhile; and the record
// refused does not count as forwarded.
TEST(Dispatcher, FullActorQueueAnswersBusyForThatTagOnly) {
  LogCapture logs;
  asio::io_context ctx;  // one thread: the dispatcher takes all queued requests before any actor runs
  std::vector<std::optional<DispatchResult<ClientStats>>> replies(4);
  run(ctx, 1, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(4, 4, 64, /*actor_channel_size=*/1));
    std::vector<std::pair<std::string, DispatcherCommand<ClientStats>>> requests;
    requests.emplace_back("a", command::Insert<ClientStats>{client(1)});
    requests.emplace_back("a", command::Newest{1});
    requests.emplace_back("b", command::Insert<ClientStats>{client(1)});
    requests.emplace_back("a", command::Insert<ClientStats>{client(2)});
    for (std::size_t i = 0; i < requests.size(); ++i) {
      asio::co_spawn(
          ctx,
          [&, i, r = std::move(requests[i])]() mutable -> asio::awaitable<void> {
            replies[i] = co_await d.send(r.first, std::move(r.second));
          },
          asio::detached);
    }
    for (;;) {
      co_await sleep_for(std::chrono::milliseconds(1));
      if (std::all_of(replies.begin(), replies.end(), [](auto& r) { return r.has_value(); })) break;
    }
    // The refused insert was dropped: the next one gets the following sequence of "a".
    const auto got1 = co_await insert(d, "a", client(3));
    EXPECT_EQ(got1, 1u);
  });
  EXPECT_EQ(std::get<result::Inserted>(*replies[0]).sequence, 0u);
  EXPECT_TRUE(std::holds_alternative<result::Busy>(*replies[1]));
  EXPECT_EQ(std::get<result::Inserted>(*replies[2]).sequence, 0u);
  EXPECT_TRUE(std::holds_alternative<result::Busy>(*replies[3]));
  EXPECT_EQ(logs.with_message("Actor channel full during newest query").size(), 1u);
  EXPECT_EQ(logs.with_message("Actor channel full during insert").size(), 1u);
  EXPECT_EQ(logs.level_and_target("Actor channel full during insert"),
            std::pair(std::string("DEBUG"), std::string("kestrum::storage::dispatcher")));
}

TEST(Dispatcher, FullTagTableRefusesNewTagsButStoresKnownOnes) {
  LogCapture logs;
  asio::io_context ctx;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(/*max_tags=*/2));
    const auto got2 = co_await insert(d, "a", client(1));
    EXPECT_EQ(got2, 0u);
    const auto got3 = co_await insert(d, "b", client(1));
    EXPECT_EQ(got3, 0u);
    auto refused = co_await ask(d, "c", command::Insert<ClientStats>{client(1)});
    EXPECT_TRUE(std::holds_alternative<result::CapacityExceeded>(refused));
    const auto got4 = co_await insert(d, "a", client(2));
    EXPECT_EQ(got4, 1u);
    const auto got5 = co_await list_tags(d);
    EXPECT_EQ(got5, (std::vector<std::string>{"a", "b"}));
  });
  const auto rejected = logs.with_message("Rejecting insert: at capacity (2)");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(text(rejected[0].at("tag")), "c");
  const auto spawned = logs.with_message("Spawned new actor");
  ASSERT_EQ(spawned.size(), 2u);
  // Epochs count actor starts of the whole store, whatever the tag.
  EXPECT_EQ(number(spawned[0].at("epoch")), 1);
  EXPECT_EQ(number(spawned[1].at("epoch")), 2);
  EXPECT_EQ(number(spawned[1].at("count")), 2);
  EXPECT_EQ(logs.level_and_target("Spawned new actor"),
            std::pair(std::string("INFO"), std::string("kestrum::storage::dispatcher")));
}

// Queries for a tag that has no actor are answered by the dispatcher and never start one; the
// listed queries log why, the record-returning ones do not.
TEST(Dispatcher, QueriesForUnknownTagsAreNotFound) {
  LogCapture logs;
  asio::io_context ctx;
  run(ctx, 2, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config());
    std::vector<DispatcherCommand<ClientStats>> queries;
    queries.emplace_back(command::Newest{1});
    queries.emplace_back(command::Oldest{1});
    queries.emplace_back(command::Dump{});
    queries.emplace_back(command::BySequence{7, 1, QueryDirection::Forward});
    queries.emplace_back(command::Status{});
    queries.emplace_back(command::TimeRange{});
    queries.emplace_back(command::FindChanges{"sent", 0, {}, {}, 10, QueryDirection::Forward});
    queries.emplace_back(command::WindowAggregate{});
    queries.emplace_back(command::FindEpisodes{EpisodeWalk{EpisodeWalk::Session{}}, {}});
    queries.emplace_back(command::SeriesWalk{SeriesWalk{SeriesWalk::Samples{10}}, {}});
    for (auto& q : queries) {
      auto reply = co_await ask(d, "nobody", std::move(q));
      EXPECT_TRUE(std::holds_alternative<result::NotFound>(reply));
    }
    const auto got6 = co_await list_tags(d);
    EXPECT_TRUE(got6.empty());
    auto evictions = co_await ask(d, "ignored", command::Evictions{});
    EXPECT_TRUE(std::get<result::Evictions>(evictions).evictions.empty());
  });
  const std::vector<std::string> expected{"Sequence query: tag not found",
                                          "Status query: tag not found",
                                          "Time range query: tag not found",
                                          "Changes query: tag not found",
                                          "Window aggregate: tag not found",
                                          "Episode walk: tag not found",
                                          "Series walk: tag not found",
                                          "Listing active tags",
                                          "Copying eviction log"};
  std::vector<std::string> got;
  for (const auto& m : logs.messages()) {
    if (m != "Dispatcher task started" && m != "Dispatcher request channel closed, shutting down")
      got.push_back(m);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(number(logs.with_message("Sequence query: tag not found").at(0).at("sequence")), 7);
}

// The actor's answers through the whole path: window totals kept across overwrites and
// restarts, the single-record anchor rule, and empty time ranges.
TEST(Dispatcher, ActorAnswersQueriesOverItsRing) {
  asio::io_context ctx;
  run(ctx, 3, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config(4, /*buffer_length=*/3));
    // uptime, sent: 10 -> 15 (+5), restart (uptime falls), 12 -> 20 (+8), 20 -> 21 (+1)
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> posts{
        {100, 10}, {200, 15}, {50, 12}, {60, 20}, {70, 21}};
    std::int64_t ts = 1000;
    for (auto [uptime, sent] : posts) co_await insert(d, "t", client(uptime, sent, ts++));
    // Held: sequences 2, 3, 4; intervals 2->3 (+8) and 3->4 (+1); the restart left the ring.
    auto status = std::get<result::Status<ClientStats>>(co_await ask(d, "t", command::Status{})).response;
    EXPECT_EQ(status.totals.sent, 9u);
    EXPECT_EQ(status.metadata.min_sequence, 2u);
    EXPECT_EQ(status.metadata.max_sequence, 4u);
    EXPECT_EQ(status.metadata.capacity, 3u);

    auto exact_missing = co_await ask(d, "t", command::BySequence{0, 1, QueryDirection::Forward});
    const auto& snf = std::get<result::SequenceNotFound<ClientStats>>(exact_missing).response;
    EXPECT_EQ(snf.count, 0u);
    EXPECT_EQ(snf.metadata.capacity, 3u);
    EXPECT_EQ(snf.metadata.count, 3u);

    auto clamped = co_await ask(d, "t", command::BySequence{0, 2, QueryDirection::Forward});
    const auto& ok = std::get<result::Ok<ClientStats>>(clamped).response;
    EXPECT_EQ(ok.count, 2u);
    EXPECT_EQ(ok.records.at(0).sequence, 2u);
    EXPECT_EQ(ok.records.at(1).sequence, 3u);

    command::TimeRange empty_window;
    empty_window.from = 5000;
    empty_window.limit = 10;
    auto none = co_await ask(d, "t", std::move(empty_window));
    EXPECT_EQ(std::get<result::Ok<ClientStats>>(none).response.count, 0u);

    // Built outside the co_await expression: g++ 12 mishandles aggregate temporaries with
    // owned members inside one (a moved string keeps pointing into the coroutine frame).
    command::FindChanges find_sent{"sent", 5, {}, {}, 10, QueryDirection::Forward};
    auto changes = co_await ask(d, "t", std::move(find_sent));
    const auto& ch = std::get<result::Changes<ClientStats>>(changes).response;
    EXPECT_EQ(ch.count, 1u);
    EXPECT_EQ(ch.matches.at(0).first.sequence, 3u);
    EXPECT_EQ(ch.matches.at(0).second, 8u);
  });
}

// A caller that stops waiting does not withdraw its insert: every abandoned insert is stored,
// and the next insert gets the following sequence.
TEST(Dispatcher, AbandonedInsertsAreStillStored) {
  asio::io_context ctx;
  run(ctx, 4, [&]() -> asio::awaitable<void> {
    auto d = Client::spawn(ctx.get_executor(), config());
    for (int i = 0; i < 20; ++i) {
      co_await (d.send("t", command::Insert<ClientStats>{client(static_cast<std::uint64_t>(i) + 1)}) ||
                sleep_for(std::chrono::seconds(0)));
    }
    const auto got7 = co_await insert(d, "t", client(100));
    EXPECT_EQ(got7, 20u);
  });
}

// Dropping the handle: every request already queued is answered before the dispatcher ends,
// then the actors drain and end too.
TEST(Dispatcher, DroppingTheHandleDrainsQueuedRequests) {
  LogCapture logs;
  constexpr int kRequests = 300;
  asio::io_context ctx;  // one thread: every request is queued before the handle goes
  int inserted = 0, other = 0;
  bool joined_normally = false;
  run(ctx, 1, [&]() -> asio::awaitable<void> {
    std::optional<Client> d = Client::spawn(ctx.get_executor(), config(8, 16, 4096));
    auto handle = d->take_handle();
    EXPECT_FALSE(d->take_handle().has_value()) << "the join handle is taken once";
    for (int i = 0; i < kRequests; ++i) {
      asio::co_spawn(
          ctx,
          [&, i]() -> asio::awaitable<void> {
            auto reply =
                co_await d->send("t" + std::to_string(i % 8), command::Insert<ClientStats>{client(1)});
            ++(reply && std::holds_alternative<result::Inserted>(*reply) ? inserted : other);
          },
          asio::detached);
    }
    co_await asio::post(ctx, asio::use_awaitable);  // each sender has offered its request now
    d.reset();
    joined_normally = co_await handle->wait();
  });
  EXPECT_TRUE(joined_normally);
  EXPECT_EQ(inserted, kRequests) << "queued requests are answered, not dropped";
  EXPECT_EQ(other, 0);
  const auto order = logs.messages();
  const auto closed =
      std::find(order.begin(), order.end(), "Dispatcher request channel closed, shutting down");
  ASSERT_NE(closed, order.end());
  EXPECT_EQ(std::count(order.begin(), order.end(), "Spawned new actor"), 8);
  // Each actor ends after the dispatcher has dropped its queue, having drained it.
  EXPECT_EQ(std::count(closed, order.end(), "Actor shutting down: channel closed"), 8);
  EXPECT_EQ(std::count(closed, order.end(), "Actor task exited"), 8);
}

}  // namespace
}  // namespace kestrum::storage
