// The piecewise texts of the fleet answers: the same bytes as the answer written whole, for every
// shape and part size and after starting over, with each part bounded by its budget plus one
// element and no empty part before the end.
#include "service/fleet_text.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/json/writer.hpp"
#include "service/fleet.hpp"
#include "support/answer_text_drain.hpp"

namespace kestrum::service {
namespace {

using testing::drain;

using storage::EpisodeFold;

// Budgets run from one byte, smaller than any element, to 2^30, larger than any answer built here.
constexpr std::size_t kBudgets[] = {1, 300, 64 * 1024, std::size_t{1} << 30};

// Every part size gives `whole`; so does starting over after one part.
void expect_same_text(const std::function<std::unique_ptr<AnswerText>()>& make, const std::string& whole,
                      std::size_t longest) {
  for (const auto budget : kBudgets) {
    auto text = make();
    EXPECT_EQ(drain(*text, budget, longest), whole) << budget;
    text->restart();
    std::string part;
    // One part is taken before restarting, so restart must throw away progress already made.
    text->next(part, budget);
    text->restart();
    EXPECT_EQ(drain(*text, budget, longest), whole) << budget;
  }
}

// A JSON object of about `size` bytes standing for a row or an entry.
std::string element(std::size_t i, std::size_t size) {
  // The pad letter cycles with i, so misplaced elements change the bytes.
  std::string out = "{\"i\":" + std::to_string(i) + ",\"pad\":\"";
  out.append(size, static_cast<char>('a' + i % 26));
  return out + "\"}";
}

TEST(FleetText, OverviewIsItsCountEvictedAndRows) {
  struct Case {
    std::size_t rows, evicted;
  };
  // The cases cover empty, evicted only, one row, and thousands of roughly 400-byte rows spanning
  // many 64 KiB parts.
  for (const auto c : {Case{0, 0}, Case{0, 3}, Case{1, 0}, Case{4000, 0}, Case{2500, 700}}) {
    OverviewOutcome::Rows rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.rows.push_back(element(i, 400 + i % 7));
    for (std::size_t i = 0; i < c.evicted; ++i) rows.evicted.push_back(element(i, 40));
    std::string whole;
    json::Writer w(whole);
    // The whole answer is count, then evicted, then rows, each element written raw.
    w.begin_object().member("count", rows.rows.size()).key("evicted").begin_array();
    for (const auto& e : rows.evicted) w.raw(e);
    w.end_array().key("rows").begin_array();
    for (const auto& r : rows.rows) w.raw(r);
    w.end_array().end_object();
    // Rows are at most about 406 pad bytes plus framing, under the 512 bound.
    expect_same_text([&] { return std::make_unique<OverviewText>(rows); }, whole, 512);
  }
}

TEST(FleetText, EpisodesAreWrittenFromTheirFolds) {
  const std::vector<EpisodeFold> kinds = {
      {EpisodeFold::Counter{10, 14, 1'700'000'000'000'000'000, 1'700'000'004'000'000'000, 4, 90, 40}},
      {EpisodeFold::Gauge{3, 3, -5, -5, 0, 7}},
      {EpisodeFold::Restart{8, 1'000, 500, 20, "final"}},
      {EpisodeFold::Final{9, 2'000, 77}},
  };
  struct Case {
    std::size_t count;
    bool truncated;
    bool session;
  };
  for (const auto c : {Case{0, false, false}, Case{0, true, true}, Case{1, false, false},
                       Case{5000, true, false}, Case{3000, false, true}}) {
    EpisodesOutcome::Episodes episodes;
    // An empty tag and a tag with a quote check that escaping matches the whole writer.
    episodes.sources = {{"A-1", "client"}, {"", "client"}, {"s\"q", "server"}};
    // Only counter and gauge walks have a field; session answers leave it unset.
    if (!c.session) episodes.field = "lost";
    episodes.truncated = c.truncated;
    for (std::size_t i = 0; i < c.count; ++i) {
      // Counter and gauge walks only find their own kind; a session walk restarts and finals.
      const auto& fold = c.session ? kinds[2 + i % 2] : kinds[i % 2];
      // i % 3 picks one of the three sources for each episode.
      episodes.episodes.push_back({fold, i % 3});
    }
    std::string whole;
    json::Writer w(whole);
    w.begin_object().member("count", episodes.episodes.size()).key("episodes").begin_array();
    for (const auto& e : episodes.episodes) {
      std::string one;
      append_episode_json(one, e.fold, episodes.sources[e.source].tag, episodes.sources[e.source].type,
                          episodes.field);
      w.raw(one);
    }
    w.end_array();
    // truncated comes after the episodes and only when set.
    if (episodes.truncated) w.member("truncated", true);
    w.end_object();
    expect_same_text([&] { return std::make_unique<EpisodesText>(episodes); }, whole, 400);
  }
}

TEST(FleetText, SeriesListsEveryOutcomeKindThenTheEntries) {
  using Kind = SeriesTagOutcome::Kind;
  // The cases cover no tags, a lone missing tag, a lone series, every kind mixed, and 300 entries
  // of about 5 KB each.
  const std::vector<std::vector<Kind>> cases = {
      {},
      {Kind::Missing},
      {Kind::Series},
      {Kind::Busy, Kind::Series, Kind::Failed, Kind::Missing, Kind::Series, Kind::Busy},
      std::vector<Kind>(300, Kind::Series),
  };
  for (const auto& kinds : cases) {
    SeriesOutcome::Series series;
    series.fields = {"sent", "rtt_avg_ns"};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A backslash in each tag checks escaping in the tag lists.
      series.tags.push_back("t\\" + std::to_string(i));
      // Only Series outcomes carry an entry; the other kinds only list their tag.
      series.outcomes.push_back({kinds[i], kinds[i] == Kind::Series ? element(i, 5000 + i) : std::string()});
    }
    std::string whole;
    json::Writer w(whole);
    const auto tags_of = [&](Kind kind) {
      w.begin_array();
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == kind) w.value(series.tags[i]);
      }
      w.end_array();
    };
    // The keys go busy, failed, fields, missing, series; each tag list keeps input order.
    w.begin_object().key("busy");
    tags_of(Kind::Busy);
    w.key("failed");
    tags_of(Kind::Failed);
    w.key("fields").begin_array().value("sent").value("rtt_avg_ns").end_array().key("missing");
    tags_of(Kind::Missing);
    w.key("series").begin_array();
    for (const auto& o : series.outcomes) {
      if (o.kind == Kind::Series) w.raw(o.entry);
    }
    w.end_array().end_object();
    // The largest entry is 5299 pad bytes plus framing, under 5400.
    expect_same_text([&] { return std::make_unique<SeriesText>(series); }, whole, 5400);
  }
}

}  // namespace
}  // namespace kestrum::service
