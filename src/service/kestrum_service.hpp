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

#include "platform/log/log.hpp"
#include "service/answer_text.hpp"
#include "service/args.hpp"
#include "service/checked.hpp"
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
  Checked<std::uint64_t> parse_limit(OptText text) const;
  CheckedVoid check_limit(std::uint64_t limit) const;
  static Checked<std::uint64_t> parse_seq(std::string_view text) { return service::parse_seq(text); }
  static Checked<std::uint64_t> parse_min_delta(OptText text) { return service::parse_min_delta(text); }
  static Checked<std::uint64_t> parse_min_value(OptText text) { return service::parse_min_value(text); }
  static Checked<std::uint64_t> parse_gap(OptText text) { return service::parse_gap(text); }
  Checked<storage::WindowSelection> parse_window_selection(OptText samples, OptText from, OptText to) const;

  // Record queries. Texts are borrowed for the duration of the call (await at once). A tag
  // without a live buffer is the NotFound outcome, never a failure.
  Task<Checked<QueryResult>> get_latest(std::string_view tag, std::string_view type,
                                        std::uint64_t limit) const;
  Task<Checked<QueryResult>> get_oldest(std::string_view tag, std::string_view type,
                                        std::uint64_t limit) const;
  // Without a limit the whole buffer; with one, the oldest `limit` records while the reported
  // count stays the number of records read.
  Task<Checked<QueryResult>> dump_tag(std::string_view tag, std::string_view type,
                                      std::optional<std::uint64_t> limit) const;
  Task<Checked<QueryResult>> get_sequence(std::string_view tag, std::string_view type, std::uint64_t seq,
                                          std::uint64_t limit, storage::QueryDirection direction) const;
  Task<Checked<QueryResult>> get_range(std::string_view tag, std::string_view type, OptText from, OptText to,
                                       OptText limit, OptText direction, OptText event, OptText fields) const;
  Task<Checked<ChangesResult>> get_changes(std::string_view tag, std::string_view type,
                                           std::string_view field, OptText min_delta, OptText from,
                                           OptText to, OptText limit, OptText direction,
                                           OptText fields) const;
  Task<Checked<StatusOutcome>> get_status(std::string_view tag, std::string_view type) const;
  Task<Checked<SnapshotOutcome>> get_snapshot(std::string_view tag, std::string_view type,
                                              std::uint64_t limit, OptText fields) const;

  // Ingest of one payload (valid UTF-8 text).
  Task<Checked<InsertOutcome>> collect(std::string_view payload) const;

  // Tag listings. list_tags refuses "both"; callers send that to list_all_tags.
  Task<Checked<ListTagsResult>> list_tags(std::string_view type) const;
  Task<AllTagsResult> list_all_tags() const;

  // Fleet queries. Every argument is the text the caller received (absent or given, even
  // empty); the texts are borrowed for the duration of the call (await at once). The record
  // overloads read the same arguments from the shared argument records.
  Task<Checked<OverviewOutcome>> get_overview(std::string_view type, OptText tag, OptText tag_contains,
                                              OptText samples, OptText from, OptText to) const;
  Task<Checked<OverviewOutcome>> get_overview(const OverviewQuery& q) const;
  Task<Checked<EpisodesOutcome>> get_episodes(std::string_view type, OptText tag, OptText tag_contains,
                                              OptText samples, OptText from, OptText to, OptText field,
                                              OptText min_delta, OptText min_value, OptText gap,
                                              OptText limit, OptText direction, OptText kind) const;
  Task<Checked<EpisodesOutcome>> get_episodes(const EpisodesQuery& q) const;
  // `is_mcp` selects the smaller of the HTTP and MCP cell budgets.
  Task<Checked<SeriesOutcome>> get_series_request(const SeriesArgs& args, bool is_mcp) const;

  // Parts of the fleet queries, public for their tests and the MCP tools.
  Checked<EpisodeKind> parse_episode_kind(OptText kind, OptText field) const;
  Checked<std::uint64_t> parse_episodes_limit(OptText limit) const;
  Checked<std::uint64_t> parse_series_count(OptText value, std::string_view name, std::uint64_t default_value,
                                            std::uint64_t max) const;
  CheckedVoid series_cell_check(bool is_mcp, std::uint64_t tags, std::uint64_t points,
                                std::uint64_t fields) const;

  // Classifiers: a failure text becomes InvalidRequest, Busy becomes Overloaded "server
  // overloaded" with the configured retry-after seconds, StorageError becomes Internal.
  Classified<QueryResult> classify_query(Checked<QueryResult> outcome) const;
  Classified<ChangesResult> classify_changes(Checked<ChangesResult> outcome) const;
  Classified<StatusOutcome> classify_status(Checked<StatusOutcome> outcome) const;
  // Success is the snapshot's JSON text, {"latest":...,"status":...}, written piecewise.
  Classified<std::unique_ptr<AnswerText>> classify_snapshot(Checked<SnapshotOutcome> outcome) const;
  // Success is always Inserted; a full tag table is Overloaded with its own message.
  Classified<InsertOutcome> classify_collect(Checked<InsertOutcome> outcome) const;
  Classified<std::vector<std::string>> classify_list_tags(Checked<ListTagsResult> outcome) const;
  Classified<AllTagsResult::Tags> classify_list_tags_both(AllTagsResult outcome) const;
  // Success is the result object's compact JSON text, written piecewise.
  Classified<std::unique_ptr<AnswerText>> classify_overview(Checked<OverviewOutcome> outcome) const;
  Classified<std::unique_ptr<AnswerText>> classify_episodes(Checked<EpisodesOutcome> outcome) const;
  Classified<std::unique_ptr<AnswerText>> classify_series(Checked<SeriesOutcome> outcome) const;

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
