#pragma once
// KestrumService: every query that the REST handlers and the MCP tools share. It checks the
// arguments, exchanges one request at a time with the record type's dispatcher, maps the answer
// to an outcome (one DEBUG event per outcome) and classifies outcomes into results or
// ServiceErrors. It holds only the shared, read-only application state, so it is cheap to make
// per request; one value may be used by several tasks at once.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "platform/log/log.hpp"
#include "service/answer_text.hpp"
#include "service/args.hpp"
#include "service/queries.hpp"
#include "service/results.hpp"
#include "service/service_error.hpp"
#include "service/window.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::service {

template <typename T>
using Task = boost::asio::awaitable<T>;

class KestrumService {
 public:
  // `span`, when given, is the caller's log span (one request): the service's events join it.
  explicit KestrumService(std::shared_ptr<const AppState> state, log::SpanPtr span = nullptr)
      : state_(std::move(state)), span_(std::move(span)) {}

  const AppState& state() const { return *state_; }

  // Argument parsers bounded by the configured maximum (endpoints.max_query_limit).
  platform::Expected<std::uint64_t> parse_limit(OptText text) const;
  platform::Expected<platform::Unit> check_limit(std::uint64_t limit) const;
  static platform::Expected<std::uint64_t> parse_seq(std::string_view text) {
    return service::parse_seq(text);
  }
  static platform::Expected<std::uint64_t> parse_min_delta(OptText text) {
    return service::parse_min_delta(text);
  }
  static platform::Expected<std::uint64_t> parse_min_value(OptText text) {
    return service::parse_min_value(text);
  }
  static platform::Expected<std::uint64_t> parse_gap(OptText text) { return service::parse_gap(text); }
  platform::Expected<storage::WindowSelection> parse_window_selection(OptText samples, OptText from,
                                                                      OptText to) const;

  // Record queries. Texts are borrowed for the duration of the call (await at once). A tag
  // without a live buffer is the NotFound outcome, never a failure.
  Task<platform::Expected<QueryResult>> get_latest(std::string_view tag, std::string_view type,
                                                   std::uint64_t limit) const;
  Task<platform::Expected<QueryResult>> get_oldest(std::string_view tag, std::string_view type,
                                                   std::uint64_t limit) const;
  // Without a limit the whole buffer; with one, the oldest `limit` records while the reported
  // count stays the number of records read.
  Task<platform::Expected<QueryResult>> dump_tag(std::string_view tag, std::string_view type,
                                                 std::optional<std::uint64_t> limit) const;
  Task<platform::Expected<QueryResult>> get_sequence(std::string_view tag, std::string_view type,
                                                     std::uint64_t seq, std::uint64_t limit,
                                                     storage::QueryDirection direction) const;
  Task<platform::Expected<QueryResult>> get_range(std::string_view tag, std::string_view type, OptText from,
                                                  OptText to, OptText limit, OptText direction, OptText event,
                                                  OptText fields) const;
  Task<platform::Expected<ChangesResult>> get_changes(std::string_view tag, std::string_view type,
                                                      std::string_view field, OptText min_delta, OptText from,
                                                      OptText to, OptText limit, OptText direction,
                                                      OptText fields) const;
  Task<platform::Expected<StatusOutcome>> get_status(std::string_view tag, std::string_view type) const;
  Task<platform::Expected<SnapshotOutcome>> get_snapshot(std::string_view tag, std::string_view type,
                                                         std::uint64_t limit, OptText fields) const;

  // Ingest of one payload (valid UTF-8 text).
  Task<platform::Expected<InsertOutcome>> collect(std::string_view payload) const;

  // Tag listings. list_tags refuses "both"; callers send that to list_all_tags.
  Task<platform::Expected<ListTagsResult>> list_tags(std::string_view type) const;
  Task<AllTagsResult> list_all_tags() const;

  // Fleet queries. Every argument is the text the caller received (absent or given, even
  // empty); the texts are borrowed for the duration of the call (await at once). The record
  // overloads read the same arguments from the shared argument records.
  Task<platform::Expected<OverviewOutcome>> get_overview(std::string_view type, OptText tag,
                                                         OptText tag_contains, OptText samples, OptText from,
                                                         OptText to) const;
  Task<platform::Expected<OverviewOutcome>> get_overview(const OverviewQuery& q) const;
  Task<platform::Expected<EpisodesOutcome>> get_episodes(std::string_view type, OptText tag,
                                                         OptText tag_contains, OptText samples, OptText from,
                                                         OptText to, OptText field, OptText min_delta,
                                                         OptText min_value, OptText gap, OptText limit,
                                                         OptText direction, OptText kind) const;
  Task<platform::Expected<EpisodesOutcome>> get_episodes(const EpisodesQuery& q) const;
  // `is_mcp` selects the smaller of the HTTP and MCP cell budgets.
  Task<platform::Expected<SeriesOutcome>> get_series_request(const SeriesArgs& args, bool is_mcp) const;

  // Parts of the fleet queries, public for their tests and the MCP tools.
  platform::Expected<EpisodeKind> parse_episode_kind(OptText kind, OptText field) const;
  platform::Expected<std::uint64_t> parse_episodes_limit(OptText limit) const;
  platform::Expected<std::uint64_t> parse_series_count(OptText value, std::string_view name,
                                                       std::uint64_t default_value, std::uint64_t max) const;
  platform::Expected<platform::Unit> series_cell_check(bool is_mcp, std::uint64_t tags, std::uint64_t points,
                                                       std::uint64_t fields) const;

  // Classifiers: a failure text becomes InvalidRequest, Busy becomes Overloaded "server
  // overloaded" with the configured retry-after seconds, StorageError becomes Internal.
  platform::Expected<QueryResult, service::ServiceError> classify_query(
      platform::Expected<QueryResult> outcome) const;
  platform::Expected<ChangesResult, service::ServiceError> classify_changes(
      platform::Expected<ChangesResult> outcome) const;
  platform::Expected<StatusOutcome, service::ServiceError> classify_status(
      platform::Expected<StatusOutcome> outcome) const;
  // Success is the snapshot's JSON text, {"latest":...,"status":...}, written piecewise.
  platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> classify_snapshot(
      platform::Expected<SnapshotOutcome> outcome) const;
  // Success is always Inserted; a full tag table is Overloaded with its own message.
  platform::Expected<InsertOutcome, service::ServiceError> classify_collect(
      platform::Expected<InsertOutcome> outcome) const;
  platform::Expected<std::vector<std::string>, service::ServiceError> classify_list_tags(
      platform::Expected<ListTagsResult> outcome) const;
  platform::Expected<AllTagsResult::Tags, service::ServiceError> classify_list_tags_both(
      AllTagsResult outcome) const;
  // Success is the result object's compact JSON text, written piecewise.
  platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> classify_overview(
      platform::Expected<OverviewOutcome> outcome) const;
  platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> classify_episodes(
      platform::Expected<EpisodesOutcome> outcome) const;
  platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> classify_series(
      platform::Expected<SeriesOutcome> outcome) const;

 private:
  ServiceError overloaded() const;

  // The failure every classifier shares: Busy or StorageError as its ServiceError, else nothing.
  template <typename Outcome>
  std::optional<ServiceError> storage_failure(const Outcome& outcome) const {
    if (std::holds_alternative<typename Outcome::Busy>(outcome.v)) return overloaded();
    if (std::holds_alternative<typename Outcome::StorageError>(outcome.v)) return ServiceError::internal();
    return std::nullopt;
  }

  std::shared_ptr<const AppState> state_;
  log::SpanPtr span_;
};

// "invalid type '{}': must be 'client' or 'server'"
std::string invalid_type_message(std::string_view type);

}  // namespace kestrum::service
