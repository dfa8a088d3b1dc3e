/*
 * Renders the fold arguments and answers as debugging text: a type or variant name, then each
 * field as name: value in declaration order. Helpers in the unnamed namespace shape the shared
 * pieces (optionals, quoted strings, bracketed lists). Each overload picks the live variant
 * alternative and formats its fields with fmt, while totals and records go through
 * models::debug_text.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "models/debug_text.hpp"
#include "storage/folds.hpp"

namespace kestrum::storage {

namespace {

template <typename V>
std::string opt(const std::optional<V>& v) {
  // An optional 42 prints as Some(42) and an empty one as None; V must be formattable by fmt.
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

std::string quote_debug(std::string_view text) {
  // The {:?} spec writes the text in double quotes with special characters escaped.
  return fmt::format("{:?}", text);
}

template <typename V>
std::string list(const std::vector<V>& values) {
  // Values are joined by ", " inside square brackets; an empty vector gives [].
  return fmt::format("[{}]", fmt::join(values, ", "));
}

template <typename T>
std::string window_text(const WindowAggregateResponse<T>& r) {
  // Doubled braces are literal braces in fmt. The totals and the newest record are rendered by
  // models::debug_text rather than opt, and the literal None converts to std::string to match the
  // other branch.
  return fmt::format(
      "WindowAggregateResponse {{ samples: {}, intervals: {}, restarts: {}, totals: {}, earliest_timestamp: "
      "{}, "
      "latest_timestamp: {}, newest_json: {}, gauge_max: {}, silence_secs: {} }}",
      r.samples, r.intervals, r.restarts, models::debug_text(r.totals), opt(r.earliest_timestamp),
      opt(r.latest_timestamp),
      r.newest_json ? fmt::format("Some({})", models::debug_text(*r.newest_json)) : "None", opt(r.gauge_max),
      r.silence_secs);
}

}  // namespace

// Non-template overloads for the two record types, both forwarding to window_text.
std::string debug_text(const WindowAggregateResponse<models::ClientStats>& r) {
  return window_text(r);
}
std::string debug_text(const WindowAggregateResponse<models::ServerStats>& r) {
  return window_text(r);
}

std::string debug_text(const WindowSelection& s) {
  return fmt::format("WindowSelection {{ samples: {}, from: {}, to: {} }}", opt(s.samples), opt(s.from),
                     opt(s.to));
}

std::string debug_text(const EpisodeWalk& walk) {
  // Counter and Gauge are tested in turn; what remains is Session, which has no fields.
  if (const auto* c = std::get_if<EpisodeWalk::Counter>(&walk.v)) {
    return fmt::format("Counter {{ field: {}, min_delta: {}, gap: {} }}", quote_debug(c->field), c->min_delta,
                       c->gap);
  }
  if (const auto* g = std::get_if<EpisodeWalk::Gauge>(&walk.v)) {
    return fmt::format("Gauge {{ field: {}, min_value: {}, gap: {} }}", quote_debug(g->field), g->min_value,
                       g->gap);
  }
  return "Session";
}

std::string debug_text(const EpisodeFold& episode) {
  if (const auto* c = std::get_if<EpisodeFold::Counter>(&episode.v)) {
    return fmt::format(
        "Counter {{ start_sequence: {}, end_sequence: {}, start_timestamp: {}, end_timestamp: {}, intervals: "
        "{}, "
        "sum_delta: {}, peak_delta: {} }}",
        c->start_sequence, c->end_sequence, c->start_timestamp, c->end_timestamp, c->intervals, c->sum_delta,
        c->peak_delta);
  }
  if (const auto* g = std::get_if<EpisodeFold::Gauge>(&episode.v)) {
    return fmt::format(
        "Gauge {{ start_sequence: {}, end_sequence: {}, start_timestamp: {}, end_timestamp: {}, intervals: "
        "{}, "
        "peak: {} }}",
        g->start_sequence, g->end_sequence, g->start_timestamp, g->end_timestamp, g->intervals, g->peak);
  }
  if (const auto* r = std::get_if<EpisodeFold::Restart>(&episode.v)) {
    return fmt::format(
        "Restart {{ sequence: {}, timestamp: {}, previous_uptime_ms: {}, uptime_ms: {}, event: {} }}",
        r->sequence, r->timestamp, r->previous_uptime_ms, r->uptime_ms, quote_debug(r->event));
  }
  // The three other alternatives returned above, so std::get finds Final and cannot throw.
  const auto& f = std::get<EpisodeFold::Final>(episode.v);
  return fmt::format("Final {{ sequence: {}, timestamp: {}, uptime_ms: {} }}", f.sequence, f.timestamp,
                     f.uptime_ms);
}

std::string debug_text(const EpisodesResponse& response) {
  std::vector<std::string> parts;
  parts.reserve(response.episodes.size());
  // Episodes are rendered first, so list only joins finished strings.
  for (const auto& e : response.episodes) parts.push_back(debug_text(e));
  return fmt::format("EpisodesResponse {{ episodes: {}, total: {} }}", list(parts), response.total);
}

std::string debug_text(const SeriesWalk& walk) {
  if (const auto* s = std::get_if<SeriesWalk::Samples>(&walk.v)) {
    return fmt::format("Samples {{ samples: {} }}", s->samples);
  }
  // Samples returned above, so this std::get finds Follow.
  const auto& f = std::get<SeriesWalk::Follow>(walk.v);
  return fmt::format("Follow {{ after: {}, limit: {}, run: {} }}", f.after, f.limit, opt(f.run));
}

std::string debug_text(const SeriesField& field) {
  if (const auto* c = std::get_if<SeriesField::Counter>(&field.v))
    return fmt::format("Counter({})", quote_debug(c->name));
  return fmt::format("Gauge({})", quote_debug(std::get<SeriesField::Gauge>(field.v).name));
}

std::string debug_text(const SeriesWalkResponse& r) {
  std::vector<std::string> columns;
  columns.reserve(r.columns.size());
  for (const auto& column : r.columns) {
    std::vector<std::string> cells;
    cells.reserve(column.size());
    // A present cell prints as Some(n) and a missing one as None.
    for (const auto& cell : column) cells.push_back(opt(cell));
    columns.push_back(list(cells));
  }
  const std::vector<bool>& restart = r.restart;
  std::vector<std::string_view> restart_text;
  restart_text.reserve(restart.size());
  // The flags become text first so the list prints each as true or false; the views point at
  // string literals, which outlive the call.
  for (bool b : restart) restart_text.push_back(b ? "true" : "false");
  return fmt::format(
      "SeriesWalkResponse {{ run: {}, cursor: {}, min_sequence: {}, max_sequence: {}, gap: {}, truncated: "
      "{}, "
      "reset: {}, sequence: {}, timestamp: {}, restart: {}, columns: {}, slots_read: {} }}",
      r.run, r.cursor, r.min_sequence, r.max_sequence, r.gap, r.truncated, r.reset, list(r.sequence),
      list(r.timestamp), list(restart_text), list(columns), r.slots_read);
}

}  // namespace kestrum::storage
