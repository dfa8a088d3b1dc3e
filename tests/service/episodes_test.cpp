// The episodes query: argument order, episode shapes, ranking and the limit, and the bounded
// per-tag keep matching the unbounded ranking.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <random>

#include "service/fleet.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using storage::EpisodeFold;
using storage::QueryDirection;
using testing::client_payload;
using testing::LiveStore;
using testing::server_payload;
using testing::StoreLimits;

// Runs get_episodes on the store's runner and hands the outcome to classify_episodes, so tests
// compare one string: "error: " plus the refusal message, or the whole answer text.
std::string episodes(LiveStore& store, const EpisodesQuery& q) {
  auto result = store.svc().classify_episodes(store.run(store.svc().get_episodes(q)));
  if (!result.ok()) return "error: " + result.error().message;
  return whole_text(*result.value());
}

// Each named argument is assigned through the matching optional member pointer in QueryFields; a
// name with no such entry changes nothing, and a repeated name keeps its last value.
EpisodesQuery query(std::string type, std::initializer_list<std::pair<std::string_view, std::string>> args) {
  EpisodesQuery q;
  q.type = std::move(type);
  for (const auto& [name, value] : args) {
    for (const auto& b : QueryFields<EpisodesQuery>::fields) {
      if (b.name == name && b.optional != nullptr) q.*(b.optional) = value;
    }
  }
  return q;
}

// Each case also carries a later bad argument, so the message shows which check runs first; e.g.
// samples "0" with min_delta "0" reports samples.
TEST(Episodes, ArgumentsAreCheckedInOrder) {
  // A maximum of 10 makes limit 11 fail, and so does the default limit of 20.
  LiveStore store(StoreLimits{.max_query_limit = 10});
  const std::string gauges =
      "rtt_min_ns, rtt_avg_ns, rtt_max_ns, rtt_p50_ns, rtt_p90_ns, rtt_p95_ns, rtt_p99_ns";
  const std::string client =
      "sent, received, lost, reordered, duplicated, too_low, too_high, send_error, recv_error, "
      "icmp_port_unreachable, icmp_host_unreachable, icmp_network_unreachable";
  const std::string server =
      "packets_received, packets_sent, invalid_key, decode_error, recv_error, send_error";
  // For a counter field min_value is not checked: "x" passes and gap "-1" is reported. For the
  // gauge rtt_p99_ns with no min_value given, min_value fails before gap. Limit "+5" passes, so
  // direction is reported.
  const struct {
    EpisodesQuery q;
    std::string message;
  } cases[] = {
      {query("all", {{"kind", "bad"}}), "invalid type 'all': must be 'client', 'server', or 'both'"},
      {query("client", {{"kind", "Session"}}),
       "invalid kind 'Session': must be 'counter', 'gauge', or 'session'"},
      {query("client", {{"kind", ""}}), "invalid kind '': must be 'counter', 'gauge', or 'session'"},
      {query("client", {{"kind", "session"}, {"gap", ""}}), "kind=session does not take gap"},
      {query("client", {{"kind", "session"}, {"min_value", "1"}, {"min_delta", "x"}}),
       "kind=session does not take min_delta"},
      {query("both", {{"kind", "counter"}}), "missing required argument: field"},
      {query("client", {}), "missing required argument: field"},
      {query("server", {{"field", "rtt_avg_ns"}}),
       "invalid field 'rtt_avg_ns': server records have no gauges"},
      {query("server", {{"field", "sent"}, {"kind", "gauge"}}),
       "invalid field 'sent': server records have no gauges"},
      {query("client", {{"field", "sent"}, {"kind", "gauge"}}),
       "invalid field 'sent': valid gauge fields are: " + gauges},
      {query("client", {{"field", "packets_sent"}}),
       "invalid field 'packets_sent': valid client fields are: " + client},
      {query("server", {{"field", "sent"}}), "invalid field 'sent': valid server fields are: " + server},
      {query("both", {{"field", "bogus"}}), "invalid field 'bogus': valid client fields are: " + client},
      {query("client", {{"field", "sent"}, {"samples", "0"}, {"min_delta", "0"}}),
       "samples must be a positive integer"},
      {query("client", {{"field", "sent"}, {"min_delta", "0"}, {"gap", "x"}}),
       "min_delta must be a positive integer"},
      {query("client", {{"field", "rtt_p99_ns"}, {"gap", "x"}}), "min_value must be a positive integer"},
      {query("client", {{"field", "sent"}, {"min_value", "x"}, {"gap", "-1"}, {"limit", "0"}}),
       "gap must be a non-negative integer"},
      {query("client", {{"field", "sent"}, {"limit", "5x"}, {"direction", "up"}}),
       "limit must be a positive integer"},
      {query("client", {{"field", "sent"}, {"limit", ""}}), "limit must be a positive integer"},
      {query("client", {{"field", "sent"}, {"limit", "11"}}),
       "limit 11 exceeds maximum 10 (configure endpoints.max_query_limit to raise)"},
      {query("client", {{"field", "sent"}, {"limit", "+5"}, {"direction", "Forward"}}),
       "invalid direction 'Forward': must be 'forward' or 'backward'"},
  };
  // Streaming the message names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(episodes(store, c.q), "error: " + c.message) << c.message;
  // The default limit 20 is checked against the maximum too.
  LiveStore tight(StoreLimits{.max_query_limit = 10});
  EXPECT_EQ(episodes(tight, query("client", {{"field", "sent"}})),
            "error: limit 20 exceeds maximum 10 (configure endpoints.max_query_limit to raise)");
}

// Also with the ranking done apart, on a thread of its own: the same answers.
TEST(Episodes, CounterEpisodesRankAndLimitFromEitherEnd) {
  // Each pass builds a fresh store, so records posted in one pass never reach the other.
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "ranked apart" : "ranked in place");
    LiveStore store(StoreLimits{.folds = apart});
    // With no records the answer is count 0 and an empty list, with no truncated key.
    EXPECT_EQ(episodes(store, query("client", {{"kind", "session"}})), R"({"count":0,"episodes":[]})");
    // lost grows at sequences 2 and 4 of tag A and at sequence 1 of tag B (time 10:00:03).
    const int lost_a[] = {0, 0, 5, 5, 9};
    for (int n = 0; n < 5; ++n) store.post(client_payload("A", n, lost_a[n]));
    store.post(client_payload("B", 2, 0));
    store.post(client_payload("B", 3, 1));
    // Episodes are listed by end time: A2 (second 2), B1 (second 3), A4 (second 4).
    const auto all = episodes(store, query("client", {{"field", "lost"}}));
    EXPECT_EQ(
        all,
        R"({"count":3,"episodes":[{"end_sequence":2,"end_timestamp":"2026-08-15T10:00:02.000000000Z",)"
        R"("field":"lost","intervals":1,"kind":"counter","peak_delta":5,"start_sequence":2,)"
        R"("start_timestamp":"2026-08-15T10:00:02.000000000Z","sum_delta":5,"tag":"A","type":"client"},)"
        R"({"end_sequence":1,"end_timestamp":"2026-08-15T10:00:03.000000000Z","field":"lost","intervals":1,)"
        R"("kind":"counter","peak_delta":1,"start_sequence":1,"start_timestamp":"2026-08-15T10:00:03.000000000Z",)"
        R"("sum_delta":1,"tag":"B","type":"client"},{"end_sequence":4,)"
        R"("end_timestamp":"2026-08-15T10:00:04.000000000Z","field":"lost","intervals":1,"kind":"counter",)"
        R"("peak_delta":4,"start_sequence":4,"start_timestamp":"2026-08-15T10:00:04.000000000Z","sum_delta":4,)"
        R"("tag":"A","type":"client"}]})");
    // Parses the answer and writes tag plus end sequence for each episode, adding "truncated" when
    // that key is present.
    const auto ends = [&](const EpisodesQuery& q) {
      const auto v = boost::json::parse(episodes(store, q));
      std::string out;
      for (const auto& e : v.at("episodes").as_array()) {
        out += std::string(e.at("tag").as_string()) + std::to_string(e.at("end_sequence").as_int64()) + " ";
      }
      // boost::json::parse throws on the "error: " text, so a refused query fails the test here.
      if (v.as_object().contains("truncated")) out += "truncated";
      return out;
    };
    // A limit of 3 equals the count of 3, so nothing is cut and no truncated key appears.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"limit", "3"}})), "A2 B1 A4 ");
    // With no direction the two latest ends are kept, B1 and A4, and they are still listed oldest
    // first.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"limit", "2"}})), "B1 A4 truncated");
    // Forward keeps the two earliest ends instead.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"limit", "2"}, {"direction", "forward"}})),
              "A2 B1 truncated");
    // The tag filter leaves A2 and A4; limit 1 keeps A4 and marks the answer truncated.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"tag", "A"}, {"limit", "1"}})), "A4 truncated");
    // Only A2 has a delta of at least 5; A4 has 4 and B1 has 1.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"min_delta", "5"}})), "A2 ");
    // tag_contains drops B. With gap 1 the answer is a single episode ending at A4, where without
    // gap A2 and A4 come back separately, one quiet interval apart.
    EXPECT_EQ(ends(query("client", {{"field", "lost"}, {"gap", "1"}, {"tag_contains", "A"}})), "A4 ");
    // send_error is a counter of both types: both stores are walked.
    store.post(server_payload("A", 1));
    EXPECT_EQ(ends(query("both", {{"field", "packets_sent"}})), "");
  }
}

TEST(Episodes, SessionEpisodesReportRestartsAndFinalRecords) {
  LiveStore store;
  // The second argument sets time and uptime: S5 has uptime 1005 and S1 has 1001.
  store.post(client_payload("S", 5));
  store.post(client_payload("S", 1));  // uptime fell: a restart
  auto final_record = client_payload("S", 2);
  // Replaces the first "stats" token (7 bytes with its quotes) so the third record becomes a final
  // record.
  final_record.replace(final_record.find("\"stats\""), 7, "\"final\"");
  store.post(final_record);
  // The restart carries the event of the record where uptime fell and both uptimes. The final
  // episode has no event key.
  EXPECT_EQ(
      episodes(store, query("both", {{"kind", "session"}})),
      R"({"count":2,"episodes":[{"end_sequence":1,"end_timestamp":"2026-08-15T10:00:01.000000000Z",)"
      R"("event":"stats","kind":"restart","previous_uptime_ms":1005,"start_sequence":1,)"
      R"("start_timestamp":"2026-08-15T10:00:01.000000000Z","tag":"S","type":"client","uptime_ms":1001},)"
      R"({"end_sequence":2,"end_timestamp":"2026-08-15T10:00:02.000000000Z","kind":"final",)"
      R"("start_sequence":2,"start_timestamp":"2026-08-15T10:00:02.000000000Z","tag":"S","type":"client",)"
      R"("uptime_ms":1002}]})");
}

// The ends of ranked episodes, with the walk that found each.
std::vector<std::tuple<std::size_t, std::uint64_t, std::int64_t>> ends(const std::vector<RankedEpisode>& v) {
  // Walk, end sequence and end time, leaving out the index: kept episodes are indexed by position
  // in the keeper's answer, not in the walk's folds.
  std::vector<std::tuple<std::size_t, std::uint64_t, std::int64_t>> out;
  for (const auto& e : v) out.emplace_back(e.walk, e.end_sequence, e.end_timestamp);
  return out;
}

// Random walks (clocks that step back, equal times, a tag live under both types, walks without
// episodes): ranking only what each fold keeps under the bound picks exactly the episodes that
// ranking every episode picks.
TEST(Episodes, BoundedKeepRanksLikeTheUnboundedList) {
  // A fixed seed makes every round repeatable, and the failing round is printed.
  std::mt19937_64 rng(20261216);
  // Tag "a" is live under both types, and "ab" contains "a".
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"a", "client"}, {"b", "client"}, {"ab", "client"}, {"a", "server"}, {"c", "server"}};
  for (int round = 0; round < 400; ++round) {
    // One to five walks, each on a different tag and type pair.
    const auto walks = 1 + rng() % tags.size();
    const std::uint64_t limit = 1 + rng() % 12;
    const auto direction = rng() % 2 ? QueryDirection::Forward : QueryDirection::Backward;
    std::vector<RankedEpisode> all;
    std::vector<RankedEpisode> kept;
    std::uint64_t total = 0;
    for (std::size_t w = 0; w < walks; ++w) {
      const auto& [tag, type] = tags[w];
      storage::EpisodeKeeper keeper(storage::EpisodeKeep{limit, direction});
      std::vector<EpisodeFold> folds;
      // A quarter of the walks are empty outright, and rng() % 40 can also give zero.
      const auto count = rng() % 4 == 0 ? 0 : rng() % 40;
      std::uint64_t seq = rng() % 5;
      for (std::uint64_t i = 0; i < count; ++i) {
        // Sequences rise strictly within a walk, by steps of 1 to 3.
        seq += 1 + rng() % 3;
        // Times fall in -10..19 at random, so they step back and repeat across folds.
        const auto ts = static_cast<std::int64_t>(rng() % 30) - 10;
        const EpisodeFold fold = rng() % 2
                                     ? EpisodeFold{EpisodeFold::Counter{seq - 1, seq, ts - 1, ts, 1, 1, 1}}
                                     : EpisodeFold{EpisodeFold::Final{seq, ts, 7}};
        folds.push_back(fold);
        // The keeper is pushed every fold but keeps only a bounded subset.
        keeper.push(fold);
      }
      // The unbounded list ranks every fold with its walk and position.
      for (std::size_t i = 0; i < folds.size(); ++i) all.push_back(ranked(folds[i], tag, type, w, i));
      auto response = std::move(keeper).finish();
      total += response.total;
      // However many folds were pushed, the keep stays within twice the limit.
      ASSERT_LE(response.episodes.size(), 2 * limit);
      for (std::size_t i = 0; i < response.episodes.size(); ++i) {
        kept.push_back(ranked(response.episodes[i], tag, type, w, i));
      }
    }
    // The keeper's total counts every fold pushed, kept or not.
    ASSERT_EQ(total, all.size());
    // Ranking the bounded keep must choose the same walk, end sequence and end time as ranking
    // everything, in the same order.
    EXPECT_EQ(ends(rank_and_limit(kept, limit, direction)), ends(rank_and_limit(all, limit, direction)))
        << "round " << round;
  }
}

TEST(Episodes, OrderingIsStableAndTagByteWise) {
  // Final folds differ only in end sequence and end time.
  const auto fold = [](std::uint64_t seq, std::int64_t ts) {
    return EpisodeFold{EpisodeFold::Final{seq, ts, 0}};
  };
  std::vector<RankedEpisode> v = {
      ranked(fold(9, 5), "b", "client", 0, 0), ranked(fold(3, 5), "B", "client", 1, 0),
      ranked(fold(1, 5), "b", "server", 2, 0), ranked(fold(2, 4), "b", "client", 0, 1)};
  order_episodes(v);
  // The earliest end time comes first (time 4). At time 5 "B" sorts before "b" as a byte, and the
  // two "b" episodes go by sequence, 1 before 9.
  EXPECT_EQ(ends(v), (decltype(ends(v)){{0, 2, 4}, {1, 3, 5}, {2, 1, 5}, {0, 9, 5}}));
  // One tag and type: by sequence alone, whatever the times.
  std::vector<RankedEpisode> one = {ranked(fold(5, 1), "t", "client", 0, 0),
                                    ranked(fold(2, 9), "t", "client", 0, 1)};
  order_episodes(one);
  // Sequence 2 comes first although its time 9 is later than 1.
  EXPECT_EQ(one.front().end_sequence, 2u);
  // Equal end, tag and sequence (one tag under both types): the scan order decides, whatever the
  // order they were handed in.
  std::vector<RankedEpisode> tied = {
      ranked(fold(4, 5), "t", "server", 3, 1), ranked(fold(4, 5), "t", "client", 1, 0),
      ranked(fold(4, 5), "t", "server", 3, 0), ranked(fold(1, 2), "u", "client", 2, 0)};
  order_episodes(tied);
  // "u" ends earliest. Among the three ties walk 1 precedes walk 3, and within walk 3 the episode
  // at index 0 precedes index 1 although it was handed in after it.
  EXPECT_EQ(ends(tied), (decltype(ends(tied)){{2, 1, 2}, {1, 4, 5}, {3, 4, 5}, {3, 4, 5}}));
  EXPECT_EQ(tied[2].index, 0u);
}

}  // namespace
}  // namespace kestrum::service
