#include <algorithm>
#include <limits>

#include "storage/folds.hpp"
#include "storage/folds_selection.hpp"

namespace kestrum::storage {

namespace dispatcher {
namespace {

// The accumulator of one counter or gauge run fold: the episode being built and the closed ones.
struct Walk {
  Walk(RunKind k, std::uint64_t t, std::uint64_t g) : kind(k), threshold(t), gap(g) {}

  RunKind kind;
  std::uint64_t threshold;
  std::uint64_t gap;
  std::uint64_t misses = 0;
  bool open = false;
  std::uint64_t start_sequence = 0;
  std::uint64_t end_sequence = 0;
  std::int64_t start_timestamp = 0;
  std::int64_t end_timestamp = 0;
  std::size_t intervals = 0;
  std::uint64_t sum_delta = 0;
  std::uint64_t peak_delta = 0;
  std::uint64_t peak = 0;
  std::vector<EpisodeFold> episodes;

  void close() {
    if (!open) return;
    if (kind == RunKind::Counter) {
      episodes.push_back({EpisodeFold::Counter{start_sequence, end_sequence, start_timestamp, end_timestamp,
                                               intervals, sum_delta, peak_delta}});
    } else {
      episodes.push_back(
          {EpisodeFold::Gauge{start_sequence, end_sequence, start_timestamp, end_timestamp, intervals, peak}});
    }
    open = false;
  }

  void miss() {
    ++misses;
    if (misses > gap) close();
  }

  void match(std::uint64_t sequence, std::int64_t timestamp, std::uint64_t v) {
    if (open) {
      end_sequence = sequence;
      end_timestamp = timestamp;
      ++intervals;
      if (kind == RunKind::Counter) {
        // Saturates: deltas of a counter that fell and rose again without a restart could
        // otherwise wrap the sum to a small number.
        sum_delta = v > std::numeric_limits<std::uint64_t>::max() - sum_delta ? std::numeric_limits<std::uint64_t>::max()
                                                                                : sum_delta + v;
        peak_delta = std::max(peak_delta, v);
      } else {
        peak = std::max(peak, v);
      }
    } else {
      close();
      open = true;
      start_sequence = end_sequence = sequence;
      start_timestamp = end_timestamp = timestamp;
      intervals = 1;
      sum_delta = peak_delta = kind == RunKind::Counter ? v : 0;
      peak = kind == RunKind::Gauge ? v : 0;
    }
    misses = 0;
  }
};

}  // namespace

template <StatsRecord T>
std::vector<EpisodeFold> fold_runs(const RingBuffer<T>& ring, RunKind kind, std::string_view field,
                                   std::uint64_t threshold, std::uint64_t gap, const WindowSelection& selection) {
  Walk walk{kind, threshold, gap};
  detail::walk_selection(
      ring, selection, [](std::uint64_t, const T&) {},
      [&](std::uint64_t s, const T& p, const T& r) {
        if (detail::is_restart(p, r)) {
          walk.close();
          walk.misses = 0;
          return;
        }
        std::optional<std::uint64_t> v;
        if (kind == RunKind::Gauge) {
          v = r.gauge_field(field);
        } else {
          const auto now = r.counter_field(field);
          const auto before = p.counter_field(field);
          if (!now || !before) return;  // not a counter of this type: the interval does not count
          v = *now >= *before ? *now - *before : 0;
        }
        if (!v || *v < threshold) {
          walk.miss();
        } else {
          walk.match(s, r.timestamp, *v);
        }
      });
  walk.close();
  return std::move(walk.episodes);
}

}  // namespace dispatcher

template <StatsRecord T>
std::vector<EpisodeFold> fold_episodes(const RingBuffer<T>& ring, const EpisodeWalk& walk,
                                       const WindowSelection& selection) {
  if (const auto* c = std::get_if<EpisodeWalk::Counter>(&walk.v)) {
    return dispatcher::fold_runs(ring, dispatcher::RunKind::Counter, c->field, c->min_delta, c->gap, selection);
  }
  if (const auto* g = std::get_if<EpisodeWalk::Gauge>(&walk.v)) {
    return dispatcher::fold_runs(ring, dispatcher::RunKind::Gauge, g->field, g->min_value, g->gap, selection);
  }
  std::vector<EpisodeFold> out;
  detail::walk_selection(
      ring, selection, [](std::uint64_t, const T&) {},
      [&](std::uint64_t s, const T& p, const T& r) {
        if (detail::is_restart(p, r)) {
          out.push_back({EpisodeFold::Restart{s, r.timestamp, p.uptime_ms, r.uptime_ms,
                                              models::event_kind_text(r.event)}});
        } else if (r.event == models::EventKind::Final) {
          out.push_back({EpisodeFold::Final{s, r.timestamp, r.uptime_ms}});
        }
      });
  return out;
}

#define KESTRUM_INSTANTIATE(T)                                                                                  \
  template std::vector<EpisodeFold> fold_episodes(const RingBuffer<T>&, const EpisodeWalk&,                    \
                                                  const WindowSelection&);                                     \
  template std::vector<EpisodeFold> dispatcher::fold_runs(const RingBuffer<T>&, dispatcher::RunKind,           \
                                                          std::string_view, std::uint64_t, std::uint64_t,      \
                                                          const WindowSelection&);
KESTRUM_INSTANTIATE(models::ClientStats)
KESTRUM_INSTANTIATE(models::ServerStats)
#undef KESTRUM_INSTANTIATE

}  // namespace kestrum::storage
