#include <algorithm>
#include <limits>

#include "storage/folds.hpp"
#include "storage/folds_selection.hpp"

namespace kestrum::storage {

namespace {

// Appends the point of the interval (p, r): r's sequence and time, whether it is a restart, and
// one cell per field. Counter cells are the saturating interval delta, absent on a restart or
// for a name the type does not count; gauge cells are always present (0 when r lacks the gauge).
template <typename T>
void emit_series_point(SeriesWalkResponse& out, const std::vector<SeriesField>& fields, bool any_counter,
                       const T& p, std::uint64_t sequence, const T& r) {
  out.sequence.push_back(sequence);
  out.timestamp.push_back(r.timestamp);
  const bool restart = detail::is_restart(p, r);
  out.restart.push_back(restart);
  typename T::Totals delta{};
  if (any_counter && !restart) delta = r.delta_to(p);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (const auto* g = std::get_if<SeriesField::Gauge>(&fields[i].v)) {
      out.columns[i].push_back(r.gauge_field(g->name).value_or(0));
    } else if (restart) {
      out.columns[i].push_back(std::nullopt);
    } else {
      out.columns[i].push_back(delta.totals_field(std::get<SeriesField::Counter>(fields[i].v).name));
    }
  }
}

void reserve_points(SeriesWalkResponse& out, std::size_t n) {
  out.sequence.reserve(n);
  out.timestamp.reserve(n);
  out.restart.reserve(n);
  for (auto& column : out.columns) column.reserve(n);
}

}  // namespace

template <StatsRecord T>
SeriesWalkResponse walk_series(const RingBuffer<T>& ring, std::uint64_t run, const SeriesWalk& walk,
                               const std::vector<SeriesField>& fields) {
  SeriesWalkResponse out;
  out.run = run;
  out.columns.resize(fields.size());
  if (ring.empty()) return out;

  const std::uint64_t oldest = ring.oldest_sequence();
  const std::uint64_t newest = ring.next_sequence() - 1;
  out.cursor = newest;
  out.min_sequence = oldest;
  out.max_sequence = newest;
  const bool any_counter = std::any_of(fields.begin(), fields.end(), [](const SeriesField& f) {
    return std::holds_alternative<SeriesField::Counter>(f.v);
  });

  // The newest k records; the first of them only serves as the predecessor of the second.
  auto read_newest = [&](std::uint64_t k) {
    k = std::min<std::uint64_t>(k, ring.count());
    if (k == 0) return;
    reserve_points(out, static_cast<std::size_t>(k - 1));
    const std::uint64_t first = newest - k + 1;
    for (std::uint64_t s = first; s <= newest; ++s) {
      ++out.slots_read;
      if (s > first) emit_series_point(out, fields, any_counter, ring.at(s - 1), s, ring.at(s));
    }
  };

  if (const auto* samples = std::get_if<SeriesWalk::Samples>(&walk.v)) {
    read_newest(samples->samples);
    return out;
  }

  const auto& follow = std::get<SeriesWalk::Follow>(walk.v);
  const std::uint64_t repaint = follow.limit == std::numeric_limits<std::size_t>::max()
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(follow.limit) + 1;
  if (follow.after > newest || (follow.run && *follow.run != run)) {
    out.reset = true;
    out.gap = true;
    read_newest(repaint);
    return out;
  }
  if (follow.after == newest) return out;
  if (follow.after < oldest) {
    out.gap = true;
    read_newest(repaint);
    return out;
  }

  // Continue after the cursor, which is held here (oldest <= after < newest).
  reserve_points(out, static_cast<std::size_t>(std::min<std::uint64_t>(follow.limit, newest - follow.after)));
  const T* predecessor = ring.get_by_sequence_ref(follow.after);
  ++out.slots_read;
  for (std::uint64_t s = follow.after + 1; s <= newest; ++s) {
    if (out.sequence.size() >= follow.limit) {
      out.truncated = true;
      out.cursor = out.sequence.empty() ? follow.after : out.sequence.back();
      break;
    }
    const T& r = ring.at(s);
    ++out.slots_read;
    emit_series_point(out, fields, any_counter, *predecessor, s, r);
    predecessor = &r;
  }
  return out;
}

template SeriesWalkResponse walk_series(const RingBuffer<models::ClientStats>&, std::uint64_t,
                                        const SeriesWalk&, const std::vector<SeriesField>&);
template SeriesWalkResponse walk_series(const RingBuffer<models::ServerStats>&, std::uint64_t,
                                        const SeriesWalk&, const std::vector<SeriesField>&);

}  // namespace kestrum::storage
