#pragma once
// Folds that summarise one tag's ring for the overview, episodes and series queries, and the
// argument and answer types that travel with them in the store's commands and replies. The folds
// only read the ring in place; they run on the owning actor's task and keep no state between
// calls. Implemented for ClientStats and ServerStats records.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/records.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::storage {

// What the actor and the folds need of a record type beyond the time scans: gauges, interval
// deltas and the totals type with its modular arithmetic.
template <typename T>
concept StatsRecord = TimeQueryable<T> &&
    requires(const T& r, const typename T::Totals& t, std::string_view name) {
  { r.gauge_field(name) } -> std::same_as<std::optional<std::uint64_t>>;
  { r.delta_to(r) } -> std::same_as<typename T::Totals>;
  { t.totals_field(name) } -> std::same_as<std::optional<std::uint64_t>>;
  { t.add_delta(t) } -> std::same_as<typename T::Totals>;
  { t.subtract_delta(t) } -> std::same_as<typename T::Totals>;
};

// Which records a window or episode fold looks at. With `samples`, the newest `samples` records,
// the first of them a baseline without an interval (`from`/`to` are ignored). Without it, every
// held record whose sender time lies within the inclusive bounds (absent bounds do not limit),
// each paired with its ring predecessor even when that one lies outside the window.
struct WindowSelection {
  std::optional<std::size_t> samples;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;

  bool operator==(const WindowSelection&) const = default;
};

// The answer of `fold_window`. Totals sum the counter deltas of the non-restart intervals,
// modulo 2^64. The answer writes `totals` and `newest_json` (the selected record with the
// highest sequence) in their plain JSON forms.
template <typename T>
struct WindowAggregateResponse {
  std::size_t samples = 0;
  std::size_t intervals = 0;
  std::size_t restarts = 0;
  typename T::Totals totals{};
  std::optional<std::int64_t> earliest_timestamp;
  std::optional<std::int64_t> latest_timestamp;
  std::optional<T> newest_json;
  std::optional<std::uint64_t> gauge_max;
  std::uint64_t silence_secs = 0;

  bool operator==(const WindowAggregateResponse&) const = default;
};

// What `fold_episodes` looks for: runs of intervals whose counter grew by at least `min_delta`,
// runs of records whose gauge stood at or above `min_value` (both tolerating up to `gap`
// consecutive misses inside one episode), or sender restarts and final records.
struct EpisodeWalk {
  struct Counter {
    std::string field;
    std::uint64_t min_delta = 0;
    std::uint64_t gap = 0;
    bool operator==(const Counter&) const = default;
  };
  struct Gauge {
    std::string field;
    std::uint64_t min_value = 0;
    std::uint64_t gap = 0;
    bool operator==(const Gauge&) const = default;
  };
  struct Session {
    bool operator==(const Session&) const = default;
  };

  std::variant<Counter, Gauge, Session> v;

  bool operator==(const EpisodeWalk&) const = default;
};

// One episode. Counter and Gauge span from the first to the last matching record; `intervals`
// counts the matching intervals.
struct EpisodeFold {
  struct Counter {
    std::uint64_t start_sequence = 0;
    std::uint64_t end_sequence = 0;
    std::int64_t start_timestamp = 0;
    std::int64_t end_timestamp = 0;
    std::size_t intervals = 0;
    std::uint64_t sum_delta = 0;
    std::uint64_t peak_delta = 0;
    bool operator==(const Counter&) const = default;
  };
  struct Gauge {
    std::uint64_t start_sequence = 0;
    std::uint64_t end_sequence = 0;
    std::int64_t start_timestamp = 0;
    std::int64_t end_timestamp = 0;
    std::size_t intervals = 0;
    std::uint64_t peak = 0;
    bool operator==(const Gauge&) const = default;
  };
  struct Restart {
    std::uint64_t sequence = 0;
    std::int64_t timestamp = 0;
    std::uint64_t previous_uptime_ms = 0;
    std::uint64_t uptime_ms = 0;
    std::string_view event;  // "stats" or "final", static text
    bool operator==(const Restart&) const = default;
  };
  struct Final {
    std::uint64_t sequence = 0;
    std::int64_t timestamp = 0;
    std::uint64_t uptime_ms = 0;
    bool operator==(const Final&) const = default;
  };

  std::variant<Counter, Gauge, Restart, Final> v;

  bool operator==(const EpisodeFold&) const = default;
};

// The answer of an episode fold, in ascending sequence order; episodes never overlap. `total`
// counts every episode found, also those a keep bound left out.
struct EpisodesResponse {
  std::vector<EpisodeFold> episodes;
  std::uint64_t total = 0;

  bool operator==(const EpisodesResponse&) const = default;
};

// The end of an episode (its last record's sender time and sequence): what episodes are ranked
// by.
struct EpisodeEnd {
  std::int64_t timestamp = 0;
  std::uint64_t sequence = 0;
  auto operator<=>(const EpisodeEnd&) const = default;
};
EpisodeEnd episode_end(const EpisodeFold& episode);

// A bound on the episodes one fold hands back, for a caller that keeps only the `limit` oldest
// (Forward) or newest (Backward) of the episodes it ranks, whether by sequence or by end time:
// the fold keeps the `limit` first or last by sequence and the `limit` first or last by
// (end time, end sequence), so at most 2 x limit episodes, and counts all of them.
struct EpisodeKeep {
  std::size_t limit = 0;
  QueryDirection direction = QueryDirection::Backward;
  bool operator==(const EpisodeKeep&) const = default;
};

// Collects the episodes of one fold, pushed in ascending sequence order, under an optional keep
// bound. Used by one task.
class EpisodeKeeper {
 public:
  explicit EpisodeKeeper(std::optional<EpisodeKeep> keep) : keep_(keep) {}
  void push(const EpisodeFold& episode);
  // The kept episodes in ascending sequence order, with the count of all pushed.
  EpisodesResponse finish() &&;

 private:
  std::optional<EpisodeKeep> keep_;
  std::uint64_t total_ = 0;
  std::vector<EpisodeFold> all_;          // without a bound
  std::vector<EpisodeFold> by_sequence_;  // the first `limit`, or a ring of the last `limit`
  std::size_t ring_next_ = 0;
  struct Timed {
    EpisodeEnd end;
    EpisodeFold episode;
  };
  std::vector<Timed> by_time_;  // a heap whose front is the first to give way
};

// Which points `walk_series` emits: those among the newest `samples` records, or those after the
// exclusive cursor `after` (at most `limit`), where `run` is the run value the cursor was issued
// under.
struct SeriesWalk {
  struct Samples {
    std::size_t samples = 0;
    bool operator==(const Samples&) const = default;
  };
  struct Follow {
    std::uint64_t after = 0;
    std::size_t limit = 0;
    std::optional<std::uint64_t> run;
    bool operator==(const Follow&) const = default;
  };

  std::variant<Samples, Follow> v;

  bool operator==(const SeriesWalk&) const = default;
};

// One requested series column: a counter (its interval delta) or a gauge (its value).
struct SeriesField {
  struct Counter {
    std::string name;
    bool operator==(const Counter&) const = default;
  };
  struct Gauge {
    std::string name;
    bool operator==(const Gauge&) const = default;
  };

  std::variant<Counter, Gauge> v;

  bool operator==(const SeriesField&) const = default;
};

// The answer of a series walk: one point per interval (the later record's sequence and time,
// whether it is a restart, one cell per requested field), the cursor to continue from, and the
// flags that tell the caller to repaint (`gap`) or to drop its earlier points (`reset`).
struct SeriesWalkResponse {
  std::uint64_t run = 0;
  std::uint64_t cursor = 0;
  std::uint64_t min_sequence = 0;
  std::uint64_t max_sequence = 0;
  bool gap = false;
  bool truncated = false;
  bool reset = false;
  std::vector<std::uint64_t> sequence;
  std::vector<std::int64_t> timestamp;
  std::vector<bool> restart;
  std::vector<std::vector<std::optional<std::uint64_t>>> columns;
  std::size_t slots_read = 0;

  bool operator==(const SeriesWalkResponse&) const = default;
};

// Counter totals, restarts, time extremes, the newest record and the peak of `gauge_max` over
// the selection, and whole seconds since the ring's last insert.
template <StatsRecord T>
WindowAggregateResponse<T> fold_window(const RingBuffer<T>& ring, const WindowSelection& selection,
                                       std::optional<std::string_view> gauge_max);

// The episodes of `walk` in the selection, in ascending sequence order.
template <StatsRecord T>
std::vector<EpisodeFold> fold_episodes(const RingBuffer<T>& ring, const EpisodeWalk& walk,
                                       const WindowSelection& selection);

// The same, bounded by `keep` when given (see EpisodeKeep).
template <StatsRecord T>
EpisodesResponse fold_episodes(const RingBuffer<T>& ring, const EpisodeWalk& walk,
                               const WindowSelection& selection, const std::optional<EpisodeKeep>& keep);

// A columnar series out of the newest records or everything after a cursor; `run` is the run
// value of the ring's life, reported back and compared with the cursor's.
template <StatsRecord T>
SeriesWalkResponse walk_series(const RingBuffer<T>& ring, std::uint64_t run, const SeriesWalk& walk,
                               const std::vector<SeriesField>& fields);

namespace dispatcher {

enum class RunKind : std::uint8_t { Counter, Gauge };

// Counter or gauge episodes: runs of matching intervals separated by at most `gap` consecutive
// misses, ended by a restart. Thresholds are inclusive.
template <StatsRecord T>
std::vector<EpisodeFold> fold_runs(const RingBuffer<T>& ring, RunKind kind, std::string_view field,
                                   std::uint64_t threshold, std::uint64_t gap,
                                   const WindowSelection& selection);

}  // namespace dispatcher

// Debugging text of the usual form: the type or variant name, then each field's name and value
// in declaration order (`Session` alone); optional values as None or Some(value).
std::string debug_text(const WindowSelection& selection);
std::string debug_text(const EpisodeWalk& walk);
std::string debug_text(const EpisodeFold& episode);
std::string debug_text(const EpisodesResponse& response);
std::string debug_text(const SeriesWalk& walk);
std::string debug_text(const SeriesField& field);
std::string debug_text(const SeriesWalkResponse& response);
std::string debug_text(const WindowAggregateResponse<models::ClientStats>& response);
std::string debug_text(const WindowAggregateResponse<models::ServerStats>& response);

}  // namespace kestrum::storage
