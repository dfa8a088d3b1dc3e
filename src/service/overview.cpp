// The overview query: one summary row per live tag over a short window of its newest records,
// and the tags idle eviction dropped recently.
#include <fmt/format.h>

#include <algorithm>

#include "app_state.hpp"
#include "models/record_json.hpp"
#include "models/rfc3339.hpp"
#include "platform/json/writer.hpp"
#include "service/exchange.hpp"
#include "service/fleet.hpp"
#include "service/fleet_text.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

using detail::log_closed;
using detail::log_tag;
namespace r = storage::result;

// One listing's or eviction read's state for the preliminary decision.
enum class Read : std::uint8_t { Ok, Busy, Failed };

// A finished summary row; `type` views the literal the caller passed, and `type` and `tag` are
// kept next to the JSON only so the rows can be sorted before the JSON is taken out.
struct Row {
  std::string_view type;
  std::string tag;
  std::string json;
};

// Starts as Failed, so any path that sets nothing reports a storage failure; `row` is filled only
// when the kind is Row.
struct TagOutcome {
  enum class Kind : std::uint8_t { Row, Busy, Failed, Vanished };
  Kind kind = Kind::Failed;
  Row row;
};

// Defaults to Failed with no entries, so returning `{}` reports a failed read; entries are filled
// only when the state is Ok.
struct EvictionsRead {
  Read state = Read::Failed;
  std::vector<storage::EvictionRecord> entries;
};

// Any listing other than Busy or StorageError counts as Ok, including a Tags listing with no
// names.
Read listing_state(const ListTagsResult& listing) {
  if (std::holds_alternative<ListTagsResult::Busy>(listing.v)) return Read::Busy;
  if (std::holds_alternative<ListTagsResult::StorageError>(listing.v)) return Read::Failed;
  return Read::Ok;
}

template <typename T>
Task<EvictionsRead> evictions_dispatched(const storage::Dispatcher<T>& dispatcher, const log::Span* span) {
  auto answer = co_await dispatcher.send(std::string(), storage::command::Evictions{});
  // An empty answer means the dispatcher closed; the default-constructed result reports it as
  // Failed.
  if (!answer) {
    log_closed(span);
    co_return EvictionsRead{};
  }
  // The copied log's entries are moved into the result rather than copied again.
  if (auto* log_copy = std::get_if<r::Evictions>(&*answer)) {
    log::debug(detail::kTarget, "Eviction log copied", {{"count", log_copy->evictions.size()}}, span);
    co_return EvictionsRead{Read::Ok, std::move(log_copy->evictions)};
  }
  if (std::holds_alternative<r::Busy>(*answer)) {
    log::debug(detail::kTarget, "Eviction log read rejected: server overloaded", {}, span);
    co_return EvictionsRead{Read::Busy, {}};
  }
  // Any other result kind is logged with its name and reported as Failed.
  KESTRUM_LOG(log::Level::Debug, detail::kTarget,
              fmt::format("Unexpected dispatcher result for eviction log: {}", detail::answer_kind(*answer)),
              {}, span);
  co_return EvictionsRead{};
}

template <typename T>
Task<TagOutcome> read_window_aggregate(std::optional<storage::DispatchResult<T>> answer, std::string tag,
                                       std::string_view type, const log::Span* span) {
  TagOutcome outcome;
  // An empty answer means the dispatcher closed; `outcome` keeps its default Failed kind.
  if (!answer) {
    log_closed(span);
    co_return outcome;
  }
  if (auto* aggregate = std::get_if<r::WindowAggregate<T>>(&*answer)) {
    const auto& resp = aggregate->response;
    log::debug(detail::kTarget, "Overview window aggregate succeeded",
               {{"tag", tag}, {"type", type}, {"samples", resp.samples}}, span);
    outcome.kind = TagOutcome::Kind::Row;
    // The row's JSON is written now, while the response is at hand; only `type` and `tag` are kept
    // for sorting.
    outcome.row.json = format_overview_row(resp, tag, type);
    outcome.row.type = type;
    outcome.row.tag = std::move(tag);
    co_return outcome;
  }
  // NotFound means the tag left the store between the listing and this read; such tags are dropped
  // from the overview instead of failing it.
  if (std::holds_alternative<r::NotFound>(*answer)) {
    log_tag("Overview aggregate: tag vanished between list and read", tag, span);
    outcome.kind = TagOutcome::Kind::Vanished;
  } else if (std::holds_alternative<r::Busy>(*answer)) {
    log_tag("Overview aggregate rejected: server overloaded", tag, span);
    outcome.kind = TagOutcome::Kind::Busy;
  } else {
    // An unknown result leaves the kind at Failed, which turns the whole overview into a storage
    // error.
    detail::log_unexpected("Unexpected dispatcher result for window aggregate", tag, *answer, span);
  }
  co_return outcome;
}

// Asks one record type's kept tags, a few at a time, every tag whatever came before.
template <typename T>
Task<std::vector<TagOutcome>> overview_tags(const storage::Dispatcher<T>& dispatcher,
                                            const std::vector<std::string>& tags, std::string_view type,
                                            std::optional<std::string> gauge,
                                            const storage::WindowSelection& selection,
                                            const log::Span* span) {
  co_return co_await detail::ask_tags<TagOutcome>(
      dispatcher, tags,
      [&](const std::string&) {
        // Every tag gets the same command: a copy of the one window selection and the one gauge
        // name.
        storage::command::WindowAggregate command;
        command.selection = selection;
        command.gauge_max = gauge;
        return command;
      },
      [&](const std::string& tag, std::optional<storage::DispatchResult<T>> answer) {
        return read_window_aggregate<T>(std::move(answer), tag, type, span);
      });
}

// Takes the listing by non-const reference because matching names are moved out of it; a Busy or
// StorageError listing yields an empty vector.
std::vector<std::string> kept_tags(ListTagsResult& listing, OptText tag, OptText contains) {
  std::vector<std::string> kept;
  auto* tags = std::get_if<ListTagsResult::Tags>(&listing.v);
  if (tags == nullptr) return kept;
  for (auto& name : tags->names) {
    if (overview_tag_matches(name, tag, contains)) kept.push_back(std::move(name));
  }
  return kept;
}

}  // namespace

// An empty `contains` filters nothing; for example, tag "edge-1" passes with contains "edge" or
// "", and fails with exact "edge-2".
bool overview_tag_matches(std::string_view tag, OptText exact, OptText contains) {
  if (exact && tag != *exact) return false;
  if (contains && !contains->empty() && tag.find(*contains) == std::string_view::npos) return false;
  return true;
}

template <typename T>
std::string format_overview_row(const storage::WindowAggregateResponse<T>& response, std::string_view tag,
                                std::string_view type) {
  constexpr bool kClient = std::is_same_v<T, models::ClientStats>;
  // RTT members are written only for client rows that have at least one sample, so server rows and
  // empty client windows have no rtt keys.
  const bool rtt = kClient && response.samples > 0;
  const bool times = response.earliest_timestamp && response.latest_timestamp;
  std::string out;
  json::Writer w(out);
  // Members are written in alphabetical key order, and the optional ones keep their place in that
  // order when present.
  w.begin_object();
  w.key("counters");
  models::write_totals_json(w, response.totals);
  // Both timestamps are written only when both are known; if either is missing, neither appears.
  if (times) timestamp_member(w, "earliest_timestamp", *response.earliest_timestamp);
  w.member("intervals", response.intervals);
  if (times) timestamp_member(w, "latest_timestamp", *response.latest_timestamp);
  w.member("restarts", response.restarts);
  if constexpr (kClient) {
    if (rtt) {
      // Each current RTT gauge is read from the newest record, and is 0 when the response carries
      // none.
      const auto newest = [&](std::uint64_t models::ClientStats::*gauge) -> std::uint64_t {
        return response.newest_json ? (*response.newest_json).*gauge : 0;
      };
      w.member("rtt_max_ns", newest(&models::ClientStats::rtt_max_ns));
      w.member("rtt_p50_ns", newest(&models::ClientStats::rtt_p50_ns));
      // The p99 maximum comes from the gauge the client command asked for (rtt_p99_ns), and is 0
      // when absent.
      w.member("rtt_p99_max_ns", response.gauge_max.value_or(0));
      w.member("rtt_p99_ns", newest(&models::ClientStats::rtt_p99_ns));
    }
  }
  w.member("samples", response.samples);
  w.member("silence_secs", response.silence_secs);
  w.member("tag", tag);
  w.member("type", type);
  w.end_object();
  return out;
}

// The template is instantiated here for the two record types, because its definition lives in this
// file.
template std::string format_overview_row(const storage::WindowAggregateResponse<models::ClientStats>&,
                                         std::string_view, std::string_view);
template std::string format_overview_row(const storage::WindowAggregateResponse<models::ServerStats>&,
                                         std::string_view, std::string_view);

std::string format_eviction_entry(const storage::EvictionRecord& record, std::string_view type) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // A zero `last_timestamp` leaves the member out rather than writing a zero time.
  if (record.last_timestamp != 0) timestamp_member(w, "last_timestamp", record.last_timestamp);
  w.member("silence_secs", record.silence_secs);
  w.member("tag", record.tag);
  w.member("type", type);
  w.end_object();
  return out;
}

// The views made by `opt` borrow `q`'s strings, so `q` must outlive the awaited call.
Task<platform::Expected<OverviewOutcome>> KestrumService::get_overview(const OverviewQuery& q) const {
  co_return co_await get_overview(q.type, opt(q.tag), opt(q.tag_contains), opt(q.samples), opt(q.from),
                                  opt(q.to));
}

Task<platform::Expected<OverviewOutcome>> KestrumService::get_overview(std::string_view type, OptText tag,
                                                                       OptText tag_contains, OptText samples,
                                                                       OptText from, OptText to) const {
  // "both" turns on both flags; any other text than the three names is refused before storage is
  // touched.
  const bool client = type == "client" || type == "both";
  const bool server = type == "server" || type == "both";
  if (!client && !server) {
    co_return platform::Failure{
        fmt::format("invalid type '{}': must be 'client', 'server', or 'both'", type)};
  }
  // The window arguments are parsed before any storage call, so a bad argument costs no exchange.
  auto selection = parse_window_selection(samples, from, to);
  if (!selection) co_return platform::Failure{selection.error()};
  const auto* span = span_.get();

  // Listings, then eviction logs, one after another, client first.
  ListTagsResult client_tags{ListTagsResult::Tags{}};
  ListTagsResult server_tags{ListTagsResult::Tags{}};
  if (client) client_tags = co_await detail::list_tags_dispatched(state_->client_dispatcher, span);
  if (server) server_tags = co_await detail::list_tags_dispatched(state_->server_dispatcher, span);
  // Reads for a type that is not asked stay Ok and empty, so that type neither blocks the decision
  // nor adds entries.
  EvictionsRead client_log{Read::Ok, {}};
  EvictionsRead server_log{Read::Ok, {}};
  if (client) client_log = co_await evictions_dispatched(state_->client_dispatcher, span);
  if (server) server_log = co_await evictions_dispatched(state_->server_dispatcher, span);

  // Busy is checked before Failed, so overload wins: a Busy client listing together with a Failed
  // server eviction read gives Busy.
  const Read reads[] = {listing_state(client_tags), listing_state(server_tags), client_log.state,
                        server_log.state};
  if (std::ranges::find(reads, Read::Busy) != std::end(reads))
    co_return OverviewOutcome{OverviewOutcome::Busy{}};
  if (std::ranges::find(reads, Read::Failed) != std::end(reads)) {
    co_return OverviewOutcome{OverviewOutcome::StorageError{}};
  }

  // The listings are not used after this, so moving their names out is fine.
  const auto client_kept = kept_tags(client_tags, tag, tag_contains);
  const auto server_kept = kept_tags(server_tags, tag, tag_contains);
  // All client tags are asked before any server tag; only the client command names a gauge, which
  // feeds rtt_p99_max_ns.
  auto outcomes = co_await overview_tags(state_->client_dispatcher, client_kept, "client",
                                         std::optional<std::string>("rtt_p99_ns"), selection.value(), span);
  auto server_outcomes = co_await overview_tags(state_->server_dispatcher, server_kept, "server",
                                                std::optional<std::string>(), selection.value(), span);
  outcomes.insert(outcomes.end(), std::make_move_iterator(server_outcomes.begin()),
                  std::make_move_iterator(server_outcomes.end()));

  std::vector<Row> rows;
  // Outcomes are scanned client first, so the first Busy or Failed in that order decides the
  // answer; Vanished tags are simply skipped.
  for (auto& outcome : outcomes) {
    switch (outcome.kind) {
      case TagOutcome::Kind::Row:
        rows.push_back(std::move(outcome.row));
        break;
      case TagOutcome::Kind::Vanished:
        break;
      case TagOutcome::Kind::Busy:
        co_return OverviewOutcome{OverviewOutcome::Busy{}};
      case TagOutcome::Kind::Failed:
        co_return OverviewOutcome{OverviewOutcome::StorageError{}};
    }
  }
  // Sorting by type and then tag puts every "client" row before every "server" row, each group
  // ordered by tag.
  std::ranges::stable_sort(
      rows, [](const Row& a, const Row& b) { return std::tie(a.type, a.tag) < std::tie(b.type, b.tag); });

  OverviewOutcome::Rows result;
  result.rows.reserve(rows.size());
  for (auto& row : rows) result.rows.push_back(std::move(row.json));
  // Evicted entries are filtered with the same tag arguments as the live rows and are not sorted:
  // client entries come first, in log order.
  const auto add_evicted = [&](const EvictionsRead& read, std::string_view kind) {
    for (const auto& entry : read.entries) {
      if (overview_tag_matches(entry.tag, tag, tag_contains)) {
        result.evicted.push_back(format_eviction_entry(entry, kind));
      }
    }
  };
  add_evicted(client_log, "client");
  add_evicted(server_log, "server");
  co_return OverviewOutcome{std::move(result)};
}

platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> KestrumService::classify_overview(
    platform::Expected<OverviewOutcome> outcome) const {
  // Argument errors become invalid requests, Busy becomes the overload error with its retry delay,
  // and StorageError becomes an internal error.
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  auto& v = outcome.value().v;
  if (std::holds_alternative<OverviewOutcome::Busy>(v)) return overloaded();
  if (std::holds_alternative<OverviewOutcome::StorageError>(v)) return ServiceError::internal();
  return std::unique_ptr<AnswerText>(
      std::make_unique<OverviewText>(std::move(std::get<OverviewOutcome::Rows>(v))));
}

}  // namespace kestrum::service
