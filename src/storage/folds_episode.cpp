/*
 * Finds episodes in one tag's ring: counter and gauge runs, or sender restarts and final records.
 * A run fold walks the selected intervals through detail::walk_selection and turns each into a
 * value (a counter's growth or a gauge reading). It feeds matches and misses to a Walk, which
 * opens, extends and closes episodes and pushes each closed one into an EpisodeKeeper. The keeper
 * counts every episode and, under a keep bound, holds the first or last by sequence and by end
 * time, merging both sets in finish.
 */
#include <algorithm>
#include <limits>
#include <type_traits>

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
  // Consecutive misses since the last match; a match or a restart resets it.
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
  // Set before the walk; close pushes each finished episode into it.
  EpisodeKeeper* episodes = nullptr;

  // A no-op when no episode is open, so callers may close at every restart and at the end.
  void close() {
    if (!open) return;
    if (kind == RunKind::Counter) {
      episodes->push({EpisodeFold::Counter{start_sequence, end_sequence, start_timestamp, end_timestamp,
                                           intervals, sum_delta, peak_delta}});
    } else {
      episodes->push({EpisodeFold::Gauge{start_sequence, end_sequence, start_timestamp, end_timestamp,
                                         intervals, peak}});
    }
    open = false;
  }

  void miss() {
    ++misses;
    // With gap 2, a match, two misses and a match make one episode of two intervals; a third miss
    // would close it first.
    if (misses > gap) close();
  }

  void match(std::uint64_t sequence, std::int64_t timestamp, std::uint64_t v) {
    if (open) {
      end_sequence = sequence;
      end_timestamp = timestamp;
      ++intervals;
      // A sum of 2^64 − 10 plus a delta of 20 stays at 2^64 − 1 instead of wrapping to 10.
      if (kind == RunKind::Counter) {
        // Saturates: deltas of a counter that fell and rose again without a restart could
        // otherwise wrap the sum to a small number.
        sum_delta = v > std::numeric_limits<std::uint64_t>::max() - sum_delta
                        ? std::numeric_limits<std::uint64_t>::max()
                        : sum_delta + v;
        peak_delta = std::max(peak_delta, v);
      } else {
        peak = std::max(peak, v);
      }
    } else {
      close();
      // A new episode starts at this record with one interval; a counter seeds its sum and peak
      // delta with v, and a gauge seeds its peak.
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

// The record member a run reads, looked up once instead of by name at every record: a counter
// of T, or a client gauge. None when T has no such field (a server "gauge" keeps its by-name
// reading).
template <StatsRecord T>
const std::uint64_t T::*run_member(RunKind kind, std::string_view field) {
  if (kind == RunKind::Counter) {
    for (const auto& c : models::counters_of<T>()) {
      if (c.name == field) return c.in_record;
    }
  } else if constexpr (std::is_same_v<T, models::ClientStats>) {
    for (const auto& g : models::kClientGauges) {
      if (g.name == field) return g.in_record;
    }
  }
  return nullptr;
}

template <StatsRecord T>
void fold_runs_into(const RingBuffer<T>& ring, RunKind kind, std::string_view field, std::uint64_t threshold,
                    std::uint64_t gap, const WindowSelection& selection, EpisodeKeeper& keeper) {
  Walk walk{kind, threshold, gap};
  walk.episodes = &keeper;
  const auto member = run_member<T>(kind, field);
  // Not a counter of this type: no interval counts.
  if (kind == RunKind::Counter && member == nullptr) return;
  // A gauge with no member in T (every server gauge, or an unknown client name) is read per record
  // by gauge_field; an absent value is a miss.
  const bool by_name = kind == RunKind::Gauge && member == nullptr;
  // The single-record callback does nothing: runs count intervals only, each handed as sequence s,
  // predecessor p and record r.
  detail::walk_selection(
      ring, selection, [](std::uint64_t, const T&) {},
      [&](std::uint64_t s, const T& p, const T& r) {
        // No run spans a restart, and the restart interval is neither a match nor a miss.
        if (detail::is_restart(p, r)) {
          walk.close();
          walk.misses = 0;
          return;
        }
        std::optional<std::uint64_t> v;
        if (by_name) {
          v = r.gauge_field(field);
        } else if (kind == RunKind::Gauge) {
          v = r.*member;
        } else {
          const auto now = r.*member;
          const auto before = p.*member;
          // A counter that fell without a restart grows 0: before 100 and now 130 give 30, a match
          // for threshold 25, while 130 then 120 give 0.
          v = now >= before ? now - before : 0;
        }
        // Thresholds are inclusive, so a counter threshold of 0 matches every non-restart
        // interval.
        if (!v || *v < threshold) {
          walk.miss();
        } else {
          walk.match(s, r.timestamp, *v);
        }
      });
  walk.close();
}

}  // namespace

template <StatsRecord T>
std::vector<EpisodeFold> fold_runs(const RingBuffer<T>& ring, RunKind kind, std::string_view field,
                                   std::uint64_t threshold, std::uint64_t gap,
                                   const WindowSelection& selection) {
  EpisodeKeeper keeper{std::nullopt};
  fold_runs_into(ring, kind, field, threshold, gap, selection, keeper);
  return std::move(keeper).finish().episodes;
}

}  // namespace dispatcher

EpisodeEnd episode_end(const EpisodeFold& episode) {
  // Counter and Gauge end at their last matching record; Restart and Final are single records.
  return std::visit(
      [](const auto& e) -> EpisodeEnd {
        if constexpr (requires { e.end_sequence; }) {
          return {e.end_timestamp, e.end_sequence};
        } else {
          return {e.timestamp, e.sequence};
        }
      },
      episode.v);
}

void EpisodeKeeper::push(const EpisodeFold& episode) {
  // Counted before the bound applies, so total includes episodes that a limit of 0 or a full set
  // leaves out.
  ++total_;
  if (!keep_) {
    all_.push_back(episode);
    return;
  }
  const std::size_t limit = keep_->limit;
  if (limit == 0) return;
  const bool forward = keep_->direction == QueryDirection::Forward;
  // By sequence: the pushes ascend, so the first `limit` or a ring of the latest `limit`.
  if (by_sequence_.size() < limit) {
    by_sequence_.push_back(episode);
  } else if (!forward) {
    // With limit 2, pushes e1 to e5 leave [e1,e2], [e3,e2], [e3,e4], [e5,e4]: the last two, out of
    // order until finish sorts them. Forward keeps the first limit and ignores later ones here.
    by_sequence_[ring_next_] = episode;
    ring_next_ = (ring_next_ + 1) % limit;
  }
  // By end time: the heap's front is the worst kept episode (the latest for Forward, the
  // earliest for Backward); ends are unique within one fold, so there are no ties.
  // The heap order: `a` ranks before `b` in the kept direction (the front ranks last).
  const auto worse = [forward](const Timed& a, const Timed& b) {
    return forward ? a.end < b.end : b.end < a.end;
  };
  Timed timed{episode_end(episode), episode};
  if (by_time_.size() < limit) {
    by_time_.push_back(timed);
    std::push_heap(by_time_.begin(), by_time_.end(), worse);
  } else if (worse(timed, by_time_.front())) {
    std::pop_heap(by_time_.begin(), by_time_.end(), worse);
    by_time_.back() = timed;
    std::push_heap(by_time_.begin(), by_time_.end(), worse);
  }
}

EpisodesResponse EpisodeKeeper::finish() && {
  if (!keep_) return {std::move(all_), total_};
  std::vector<EpisodeFold> out = std::move(by_sequence_);
  for (const auto& t : by_time_) out.push_back(t.episode);
  // An episode may be in both sets. End sequences differ between episodes of one fold, so sorting
  // by them and dropping equal neighbours removes just the copies, leaving at most 2 x limit.
  const auto sequence = [](const EpisodeFold& e) { return episode_end(e).sequence; };
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return sequence(a) < sequence(b); });
  const auto same = [&](const auto& a, const auto& b) { return sequence(a) == sequence(b); };
  out.erase(std::unique(out.begin(), out.end(), same), out.end());
  return {std::move(out), total_};
}

template <StatsRecord T>
EpisodesResponse fold_episodes(const RingBuffer<T>& ring, const EpisodeWalk& walk,
                               const WindowSelection& selection, const std::optional<EpisodeKeep>& keep) {
  EpisodeKeeper keeper{keep};
  if (const auto* c = std::get_if<EpisodeWalk::Counter>(&walk.v)) {
    dispatcher::fold_runs_into(ring, dispatcher::RunKind::Counter, c->field, c->min_delta, c->gap, selection,
                               keeper);
  } else if (const auto* g = std::get_if<EpisodeWalk::Gauge>(&walk.v)) {
    dispatcher::fold_runs_into(ring, dispatcher::RunKind::Gauge, g->field, g->min_value, g->gap, selection,
                               keeper);
  } else {
    detail::walk_selection(
        ring, selection, [](std::uint64_t, const T&) {},
        [&](std::uint64_t s, const T& p, const T& r) {
          // Each restart interval gives a Restart with the uptimes on both sides and the record's
          // event kind text; a Final record gives a Final only when its interval is not a restart.
          if (detail::is_restart(p, r)) {
            keeper.push({EpisodeFold::Restart{s, r.timestamp, p.uptime_ms, r.uptime_ms,
                                              models::event_kind_text(r.event)}});
          } else if (r.event == models::EventKind::Final) {
            keeper.push({EpisodeFold::Final{s, r.timestamp, r.uptime_ms}});
          }
        });
  }
  return std::move(keeper).finish();
}

template <StatsRecord T>
std::vector<EpisodeFold> fold_episodes(const RingBuffer<T>& ring, const EpisodeWalk& walk,
                                       const WindowSelection& selection) {
  return fold_episodes(ring, walk, selection, std::nullopt).episodes;
}

// Explicit instantiations for both record types, so callers that see only the header declarations
// link.
#define KESTRUM_INSTANTIATE(T)                                                                              \
  template std::vector<EpisodeFold> fold_episodes(const RingBuffer<T>&, const EpisodeWalk&,                 \
                                                  const WindowSelection&);                                  \
  template EpisodesResponse fold_episodes(const RingBuffer<T>&, const EpisodeWalk&, const WindowSelection&, \
                                          const std::optional<EpisodeKeep>&);                               \
  template std::vector<EpisodeFold> dispatcher::fold_runs(const RingBuffer<T>&, dispatcher::RunKind,        \
                                                          std::string_view, std::uint64_t, std::uint64_t,   \
                                                          const WindowSelection&);
KESTRUM_INSTANTIATE(models::ClientStats)
KESTRUM_INSTANTIATE(models::ServerStats)
#undef KESTRUM_INSTANTIATE

}  // namespace kestrum::storage
