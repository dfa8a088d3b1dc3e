/*
 * Folds the records a WindowSelection picks from one ring into a WindowAggregateResponse in a
 * single pass. walk_selection calls the first callback for each selected record, in ascending
 * sequence, which counts samples, widens the time span, tracks the asked gauge's largest value and
 * keeps the last record seen. It calls the second callback for each interval, which counts
 * restarts or adds the counter growth to the totals. The idle time is read from the ring after the
 * walk.
 */
#include <chrono>

#include "storage/folds.hpp"
#include "storage/folds_selection.hpp"

namespace kestrum::storage {

template <StatsRecord T>
WindowAggregateResponse<T> fold_window(const RingBuffer<T>& ring, const WindowSelection& selection,
                                       std::optional<std::string_view> gauge_max) {
  WindowAggregateResponse<T> out;
  detail::walk_selection(
      ring, selection,
      [&](std::uint64_t, const T& r) {
        ++out.samples;
        // Sender times need not rise with the sequence, so both ends take min and max rather than
        // the first and last record.
        out.earliest_timestamp =
            out.earliest_timestamp ? std::min(*out.earliest_timestamp, r.timestamp) : r.timestamp;
        out.latest_timestamp =
            out.latest_timestamp ? std::max(*out.latest_timestamp, r.timestamp) : r.timestamp;
        if (gauge_max) {
          // A record lacking the gauge is skipped, so gauge_max stays empty when no selected
          // record has it.
          if (const auto v = r.gauge_field(*gauge_max))
            out.gauge_max = std::max(out.gauge_max.value_or(0), *v);
        }
        // Overwritten on every call; the walk is ascending, so the last selected record remains.
        out.newest_json = r;
      },
      [&](std::uint64_t, const T& p, const T& r) {
        // A restart's counters start over, so its delta is not added to the totals.
        if (detail::is_restart(p, r)) {
          ++out.restarts;
        } else {
          out.totals = out.totals.add_delta(r.delta_to(p));
          ++out.intervals;
        }
      });
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(ring.last_insert_elapsed()).count();
  // A negative count is clamped to 0 rather than cast to a huge unsigned value.
  out.silence_secs = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
  return out;
}

// The template is defined only here, so each record type it serves needs an instantiation.
template WindowAggregateResponse<models::ClientStats> fold_window(const RingBuffer<models::ClientStats>&,
                                                                  const WindowSelection&,
                                                                  std::optional<std::string_view>);
template WindowAggregateResponse<models::ServerStats> fold_window(const RingBuffer<models::ServerStats>&,
                                                                  const WindowSelection&,
                                                                  std::optional<std::string_view>);

}  // namespace kestrum::storage
