// The episodes query: runs of bad samples and session boundaries of many tags, ranked and
// limited. Each tag's fold keeps only what the limit can use, so one call's memory grows with
// the limit, not with the rings.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app_state.hpp"
#include "models/records.hpp"
#include "models/rfc3339.hpp"
#include "platform/json/writer.hpp"
#include "platform/sync/run_on.hpp"
#include "service/exchange.hpp"
#include "service/fields.hpp"
#include "service/fleet.hpp"
#include "service/fleet_text.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

using detail::log_closed;
using detail::log_tag;
using storage::EpisodeFold;
using storage::QueryDirection;
namespace r = storage::result;

// Used when no limit argument is given. It still goes through check_limit, so a configured maximum
// below this value refuses even a call that has no limit argument.
constexpr std::uint64_t kDefaultEpisodesLimit = 20;

// One tag walk's answer: its kept episodes (ascending sequence) and how many it found.
struct TagEpisodes {
  enum class Kind : std::uint8_t { Episodes, Busy, Failed, Vanished };
  Kind kind = Kind::Failed;
  std::string tag;
  std::string_view type;
  storage::EpisodesResponse response;
};

// Turns one tag's dispatcher reply into a TagEpisodes. A missing reply, meaning the channel
// closed, and any answer other than Episodes, NotFound or Busy keep the Failed kind. Only the
// Episodes case moves the tag and the response into the outcome.
template <typename T>
Task<TagEpisodes> read_episodes(std::optional<storage::DispatchResult<T>> answer, std::string tag,
                                std::string_view type, const storage::EpisodeWalk& walk,
                                const log::Span* span) {
  TagEpisodes outcome;
  outcome.type = type;
  if (!answer) {
    log_closed(span);
    co_return outcome;
  }
  if (auto* episodes = std::get_if<r::Episodes>(&*answer)) {
    KESTRUM_LOG(log::Level::Debug, detail::kTarget, "Episodes walk succeeded",
                {{"tag", tag},
                 {"type", type},
                 {"walk", log::DebugText{storage::debug_text(walk)}},
                 {"episodes", episodes->response.total}},
                span);
    outcome.kind = TagEpisodes::Kind::Episodes;
    outcome.response = std::move(episodes->response);
    outcome.tag = std::move(tag);
    co_return outcome;
  }
  if (std::holds_alternative<r::NotFound>(*answer)) {
    log_tag("Episodes walk: tag vanished between list and read", tag, span);
    outcome.kind = TagEpisodes::Kind::Vanished;
  } else if (std::holds_alternative<r::Busy>(*answer)) {
    log_tag("Episodes walk rejected: server overloaded", tag, span);
    outcome.kind = TagEpisodes::Kind::Busy;
  } else {
    detail::log_unexpected("Unexpected dispatcher result for episode walk", tag, *answer, span);
  }
  co_return outcome;
}

// Asks one record type's kept tags, a few at a time, every tag whatever came before.
template <typename T>
Task<std::vector<TagEpisodes>> episodes_tags(const storage::Dispatcher<T>& dispatcher,
                                             const std::vector<std::string>& tags, std::string_view type,
                                             const storage::EpisodeWalk& walk,
                                             const storage::WindowSelection& selection,
                                             storage::EpisodeKeep keep, const log::Span* span) {
  // The command ignores the tag, so every tag gets the same walk, selection and keep. The lambdas
  // capture the parameters by reference, which holds because ask_tags is awaited before this
  // coroutine returns.
  co_return co_await detail::ask_tags<TagEpisodes>(
      dispatcher, tags,
      [&](const std::string&) {
        storage::command::FindEpisodes command{walk, selection, keep};
        return command;
      },
      [&](const std::string& tag, std::optional<storage::DispatchResult<T>> answer) {
        return read_episodes<T>(std::move(answer), tag, type, walk, span);
      });
}

}  // namespace

// Puts one fold into rank form. Its end point, from storage::episode_end, supplies the sort keys.
// `walk` is the walk's position in the call's list and `index` is the fold's position in that
// walk; together they break ties.
RankedEpisode ranked(const EpisodeFold& fold, std::string_view tag, std::string_view type, std::size_t walk,
                     std::size_t index) {
  const auto end = storage::episode_end(fold);
  return RankedEpisode{tag, type, fold, end.timestamp, end.sequence, walk, index};
}

// Fewer than two episodes need no ordering. When every candidate shares one tag and type, sequence
// numbers compare on their own, so end_sequence leads. Otherwise end_timestamp leads, and tag then
// end_sequence separate equal times from different tags.
void order_episodes(std::vector<RankedEpisode>& episodes) {
  if (episodes.size() < 2) return;
  const auto& first = episodes.front();
  const bool one_tag = std::ranges::all_of(
      episodes, [&](const RankedEpisode& e) { return e.tag == first.tag && e.type == first.type; });
  // Ties keep the scan order, (walk, index): spelled out as the last keys rather than left to a
  // stable sort, which would take a buffer of up to half the candidates (hundreds of MB on a call
  // with a large limit over full rings).
  if (one_tag) {
    std::ranges::sort(episodes, [](const RankedEpisode& a, const RankedEpisode& b) {
      return std::tie(a.end_sequence, a.walk, a.index) < std::tie(b.end_sequence, b.walk, b.index);
    });
    return;
  }
  std::ranges::sort(episodes, [](const RankedEpisode& a, const RankedEpisode& b) {
    return std::tie(a.end_timestamp, a.tag, a.end_sequence, a.walk, a.index) <
           std::tie(b.end_timestamp, b.tag, b.end_sequence, b.walk, b.index);
  });
}

// Sorts, then trims to `limit` from the side the direction leaves out. Backward keeps the last
// `limit` entries, the latest; Forward keeps the first. Example: with 5 candidates and limit 3,
// Backward erases the first 2 and keeps positions 2 to 4, while Forward erases the last 2. A list
// no longer than the limit comes back whole.
std::vector<RankedEpisode> rank_and_limit(std::vector<RankedEpisode> episodes, std::uint64_t limit,
                                          QueryDirection direction) {
  order_episodes(episodes);
  if (episodes.size() > limit) {
    const auto drop = static_cast<std::ptrdiff_t>(episodes.size() - limit);
    if (direction == QueryDirection::Backward) {
      episodes.erase(episodes.begin(), episodes.begin() + drop);
    } else {
      episodes.erase(episodes.end() - drop, episodes.end());
    }
  }
  return episodes;
}

// Writes one episode as a JSON object whose keys are in ascending alphabetical order for every
// kind. An absent field argument is written as an empty "field" text. Restart and Final folds are
// single points, so their start and end members repeat the same sequence and timestamp.
void append_episode_json(std::string& out, const EpisodeFold& fold, std::string_view tag,
                         std::string_view type, std::optional<std::string_view> field) {
  json::Writer w(out);
  w.begin_object();
  const std::string_view field_name = field.value_or("");
  if (const auto* c = std::get_if<EpisodeFold::Counter>(&fold.v)) {
    w.member("end_sequence", c->end_sequence);
    timestamp_member(w, "end_timestamp", c->end_timestamp);
    w.member("field", field_name).member("intervals", c->intervals).member("kind", "counter");
    w.member("peak_delta", c->peak_delta).member("start_sequence", c->start_sequence);
    timestamp_member(w, "start_timestamp", c->start_timestamp);
    w.member("sum_delta", c->sum_delta);
  } else if (const auto* g = std::get_if<EpisodeFold::Gauge>(&fold.v)) {
    w.member("end_sequence", g->end_sequence);
    timestamp_member(w, "end_timestamp", g->end_timestamp);
    w.member("field", field_name).member("intervals", g->intervals).member("kind", "gauge");
    w.member("peak", g->peak).member("start_sequence", g->start_sequence);
    timestamp_member(w, "start_timestamp", g->start_timestamp);
  } else if (const auto* s = std::get_if<EpisodeFold::Restart>(&fold.v)) {
    w.member("end_sequence", s->sequence);
    timestamp_member(w, "end_timestamp", s->timestamp);
    w.member("event", s->event).member("kind", "restart").member("previous_uptime_ms", s->previous_uptime_ms);
    w.member("start_sequence", s->sequence);
    timestamp_member(w, "start_timestamp", s->timestamp);
  } else {
    const auto& f = std::get<EpisodeFold::Final>(fold.v);
    w.member("end_sequence", f.sequence);
    timestamp_member(w, "end_timestamp", f.timestamp);
    w.member("kind", "final").member("start_sequence", f.sequence);
    timestamp_member(w, "start_timestamp", f.timestamp);
  }
  w.member("tag", tag).member("type", type);
  // uptime_ms sorts after tag and type, so for the two kinds that carry it, it is written here,
  // after them.
  if (const auto* s = std::get_if<EpisodeFold::Restart>(&fold.v)) w.member("uptime_ms", s->uptime_ms);
  if (const auto* f = std::get_if<EpisodeFold::Final>(&fold.v)) w.member("uptime_ms", f->uptime_ms);
  w.end_object();
}

// An explicit kind must match one of the three names exactly, case included. Without one, a field
// naming a client gauge selects Gauge. Anything else, an absent field included, selects Counter,
// and get_episodes then refuses a missing field.
platform::Expected<EpisodeKind> KestrumService::parse_episode_kind(OptText kind, OptText field) const {
  if (kind) {
    if (*kind == "counter") return EpisodeKind::Counter;
    if (*kind == "gauge") return EpisodeKind::Gauge;
    if (*kind == "session") return EpisodeKind::Session;
    return platform::Failure{
        fmt::format("invalid kind '{}': must be 'counter', 'gauge', or 'session'", *kind)};
  }
  if (field && is_client_gauge(*field)) return EpisodeKind::Gauge;
  return EpisodeKind::Counter;
}

platform::Expected<std::uint64_t> KestrumService::parse_episodes_limit(OptText limit) const {
  // The same grammar and bounds as every limit; only the default differs.
  if (limit) return parse_limit(limit);
  // The default passes the same bound check as a given limit; if that check refuses it, its
  // message is returned unchanged.
  if (auto checked = check_limit(kDefaultEpisodesLimit); !checked) return platform::Failure{checked.error()};
  return kDefaultEpisodesLimit;
}

Task<platform::Expected<EpisodesOutcome>> KestrumService::get_episodes(const EpisodesQuery& q) const {
  co_return co_await get_episodes(q.type, opt(q.tag), opt(q.tag_contains), opt(q.samples), opt(q.from),
                                  opt(q.to), opt(q.field), opt(q.min_delta), opt(q.min_value), opt(q.gap),
                                  opt(q.limit), opt(q.direction), opt(q.kind));
}

// Checks every argument before any storage request, so a bad argument costs no dispatcher traffic.
// It then lists the tags of the record types to walk, filters them, walks each tag, and ranks what
// was found. Argument problems come back as a Failure text; storage trouble comes back as a Busy
// or StorageError outcome.
Task<platform::Expected<EpisodesOutcome>> KestrumService::get_episodes(
    std::string_view type, OptText tag, OptText tag_contains, OptText samples, OptText from, OptText to,
    OptText field, OptText min_delta, OptText min_value, OptText gap, OptText limit_text,
    OptText direction_text, OptText kind_text) const {
  if (type != "client" && type != "server" && type != "both") {
    co_return platform::Failure{
        fmt::format("invalid type '{}': must be 'client', 'server', or 'both'", type)};
  }
  auto kind = parse_episode_kind(kind_text, field);
  if (!kind) co_return platform::Failure{kind.error()};
  // Type "both" starts out walking both record types; the kind checks below may narrow this.
  bool walk_client = type != "server";
  bool walk_server = type != "client";
  if (kind.value() == EpisodeKind::Session) {
    // A session walk takes no field and no thresholds. Only the first of these four that is
    // present is reported, in the order listed.
    const std::pair<std::string_view, OptText> refused[] = {
        {"field", field}, {"min_delta", min_delta}, {"min_value", min_value}, {"gap", gap}};
    for (const auto& [name, value] : refused) {
      if (value) co_return platform::Failure{fmt::format("kind=session does not take {}", name)};
    }
  } else {
    if (!field) co_return platform::Failure{"missing required argument: field"};
    if (kind.value() == EpisodeKind::Gauge) {
      if (type == "server") {
        co_return platform::Failure{fmt::format("invalid field '{}': server records have no gauges", *field)};
      }
      if (!is_client_gauge(*field)) {
        co_return platform::Failure{
            fmt::format("invalid field '{}': valid gauge fields are: {}", *field, gauge_names())};
      }
      // Gauges exist only on client records, so type "both" with a gauge field walks only the
      // client rings.
      walk_server = false;
    } else {
      // For type "both", a counter field is accepted when either record type counts it, and only
      // the types that count it are walked. The server whitelist is quoted only for type "server";
      // every other refusal quotes the client one.
      const bool client_counter = is_counter<models::ClientStats>(*field);
      const bool server_counter = is_counter<models::ServerStats>(*field);
      if (type == "server" && !server_counter) {
        co_return platform::Failure{fmt::format("invalid field '{}': valid server fields are: {}", *field,
                                                counter_names<models::ServerStats>())};
      }
      if ((type == "client" && !client_counter) || (type == "both" && !client_counter && !server_counter)) {
        co_return platform::Failure{fmt::format("invalid field '{}': valid client fields are: {}", *field,
                                                counter_names<models::ClientStats>())};
      }
      if (type == "both") {
        walk_client = client_counter;
        walk_server = server_counter;
      }
    }
  }
  auto selection = parse_window_selection(samples, from, to);
  if (!selection) co_return platform::Failure{selection.error()};
  // Starts as a session walk. Counter and gauge walks replace it with a zero gap, which is set
  // once the gap argument has been parsed.
  storage::EpisodeWalk walk{storage::EpisodeWalk::Session{}};
  if (kind.value() == EpisodeKind::Counter) {
    auto delta = parse_min_delta(min_delta);
    if (!delta) co_return platform::Failure{delta.error()};
    walk.v = storage::EpisodeWalk::Counter{std::string(*field), delta.value(), 0};
  } else if (kind.value() == EpisodeKind::Gauge) {
    auto value = parse_min_value(min_value);
    if (!value) co_return platform::Failure{value.error()};
    walk.v = storage::EpisodeWalk::Gauge{std::string(*field), value.value(), 0};
  }
  // For a session walk, gap was refused above when present, so here it is absent, yields 0, and
  // neither assignment below applies.
  auto gap_value = parse_gap(gap);
  if (!gap_value) co_return platform::Failure{gap_value.error()};
  if (auto* c = std::get_if<storage::EpisodeWalk::Counter>(&walk.v)) c->gap = gap_value.value();
  if (auto* g = std::get_if<storage::EpisodeWalk::Gauge>(&walk.v)) g->gap = gap_value.value();
  auto limit = parse_episodes_limit(limit_text);
  if (!limit) co_return platform::Failure{limit.error()};
  // Without a direction argument, Backward keeps the latest episodes.
  QueryDirection direction = QueryDirection::Backward;
  if (direction_text) {
    auto d = parse_direction(*direction_text);
    if (!d) co_return platform::Failure{d.error()};
    direction = d.value();
  }
  const auto* span = span_.get();

  // A record type that is not walked keeps this empty Tags list, so combining it adds neither tags
  // nor a failure.
  ListTagsResult client_tags{ListTagsResult::Tags{}};
  ListTagsResult server_tags{ListTagsResult::Tags{}};
  if (walk_client) client_tags = co_await detail::list_tags_dispatched(state_->client_dispatcher, span);
  if (walk_server) server_tags = co_await detail::list_tags_dispatched(state_->server_dispatcher, span);
  auto listed = combine_list_tags_results(std::move(client_tags), std::move(server_tags));
  // A busy or failed listing of either record type fails the whole call before any walk starts.
  if (std::holds_alternative<AllTagsResult::Busy>(listed.v))
    co_return EpisodesOutcome{EpisodesOutcome::Busy{}};
  if (std::holds_alternative<AllTagsResult::StorageError>(listed.v)) {
    co_return EpisodesOutcome{EpisodesOutcome::StorageError{}};
  }
  auto& lists = std::get<AllTagsResult::Tags>(listed.v);
  // Drops every listed name that overview_tag_matches rejects for the tag and tag_contains
  // arguments; an empty list then leads to no walks for that type.
  const auto keep_matching = [&](std::vector<std::string>& names) {
    std::erase_if(names,
                  [&](const std::string& name) { return !overview_tag_matches(name, tag, tag_contains); });
  };
  keep_matching(lists.client);
  keep_matching(lists.server);

  // A call keeps at most 2 x limit episodes per tag: all that the ranking below can pick from.
  const storage::EpisodeKeep keep{static_cast<std::size_t>(limit.value()), direction};
  // Client walks come first and server walks follow. The position i in `walks` therefore covers
  // client tags and then server tags, and the same i indexes result.sources and serves as a
  // ranking tie key.
  auto walks = co_await episodes_tags(state_->client_dispatcher, lists.client, "client", walk,
                                      selection.value(), keep, span);
  auto server_walks = co_await episodes_tags(state_->server_dispatcher, lists.server, "server", walk,
                                             selection.value(), keep, span);
  walks.insert(walks.end(), std::make_move_iterator(server_walks.begin()),
               std::make_move_iterator(server_walks.end()));

  EpisodesOutcome::Episodes result;
  result.sources.reserve(walks.size());
  std::size_t candidate_count = 0;
  // One busy or failed tag fails the whole call, even when every other tag succeeded. Vanished
  // tags still get a sources entry, so sources stays position-aligned with walks.
  for (auto& w : walks) {
    if (w.kind == TagEpisodes::Kind::Busy) co_return EpisodesOutcome{EpisodesOutcome::Busy{}};
    if (w.kind == TagEpisodes::Kind::Failed) co_return EpisodesOutcome{EpisodesOutcome::StorageError{}};
    result.sources.push_back({std::move(w.tag), w.type});
    candidate_count += w.response.episodes.size();
  }
  // Ranking a fleet's worth of episodes takes tens of milliseconds: done apart when there are
  // enough of them, so the other connections of this worker are not held up meanwhile.
  const auto rank = [&] {
    // The walks' episodes are copied into the candidates a walk at a time, each walk's released
    // as soon as it is copied, so the call never holds them all twice over. `sources` is
    // complete: the candidates' tag views into it stay valid.
    std::vector<RankedEpisode> candidates;
    // Reserved from the count taken above, so the candidate vector allocates once.
    candidates.reserve(candidate_count);
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < walks.size(); ++i) {
      auto& w = walks[i];
      if (w.kind == TagEpisodes::Kind::Vanished) continue;
      // total counts every episode the walk found, not only the ones it kept. This lets truncated
      // report whether more than `limit` existed across all tags, even though each walk returned
      // only part of them.
      found += w.response.total;
      const auto& source = result.sources[i];
      for (std::size_t j = 0; j < w.response.episodes.size(); ++j) {
        candidates.push_back(ranked(w.response.episodes[j], source.tag, source.type, i, j));
      }
      // Swapping with an empty vector releases the walk's storage; clear would keep its capacity.
      std::vector<EpisodeFold>().swap(w.response.episodes);
    }
    auto kept = rank_and_limit(std::move(candidates), limit.value(), direction);
    // Only counter and gauge results carry a field name; session results leave it unset.
    if (kind.value() != EpisodeKind::Session) result.field = std::string(*field);
    result.truncated = found > limit.value();
    result.episodes.reserve(kept.size());
    // Each kept episode carries its walk index, which points into sources for its tag and type.
    for (const auto& e : kept) result.episodes.push_back({e.fold, e.walk});
  };
  // Ranking moves to the folds executor only when one is configured and the candidates reach its
  // min_records; otherwise it runs inline. The lambda captures by reference, which holds because
  // run_on is awaited before this coroutine continues.
  if (state_->folds && candidate_count >= state_->folds->min_records) {
    co_await platform::run_on(state_->folds->executor, rank);
  } else {
    rank();
  }
  co_return EpisodesOutcome{std::move(result)};
}

// Maps the outcome for the caller. An argument failure becomes an invalid request carrying its
// message, Busy becomes the overloaded error, StorageError becomes an internal error, and episodes
// become an EpisodesText answer.
platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> KestrumService::classify_episodes(
    platform::Expected<EpisodesOutcome> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  auto& v = outcome.value().v;
  if (std::holds_alternative<EpisodesOutcome::Busy>(v)) return overloaded();
  if (std::holds_alternative<EpisodesOutcome::StorageError>(v)) return ServiceError::internal();
  return std::unique_ptr<AnswerText>(
      std::make_unique<EpisodesText>(std::move(std::get<EpisodesOutcome::Episodes>(v))));
}

}  // namespace kestrum::service
