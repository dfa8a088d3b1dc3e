/*
 * Turns the optional samples, from and to query texts into a storage::WindowSelection, returning a
 * Failure with a readable message when the combination or a value is refused.
 */
#include "service/window.hpp"

#include <fmt/format.h>

#include "models/rfc3339.hpp"

namespace kestrum::service {

platform::Expected<storage::WindowSelection> parse_window_selection(OptText samples, OptText from, OptText to,
                                                                    std::uint64_t max) {
  storage::WindowSelection selection;
  // A sample count is taken alone: with max 50, "0" and "abc" get the positive-integer message and
  // "61" gets the exceeds-maximum message.
  if (samples) {
    if (from || to) return platform::Failure{"samples cannot be combined with from or to"};
    const auto n = parse_unsigned(*samples);
    if (!n || *n == 0) return platform::Failure{"samples must be a positive integer"};
    if (*n > max) {
      return platform::Failure{fmt::format(
          "samples {} exceeds maximum {} (configure endpoints.max_query_limit to raise)", *n, max)};
    }
    selection.samples = static_cast<std::size_t>(*n);
    return selection;
  }
  // With no option given, the newest kDefaultWindowSamples records are selected.
  if (!from && !to) {
    selection.samples = kDefaultWindowSamples;
    return selection;
  }
  if (from) {
    auto v = models::rfc3339_to_nanos(*from);
    if (!v) return platform::Failure{v.error()};
    selection.from = v.value();
  }
  if (to) {
    auto v = models::rfc3339_to_nanos(*to);
    if (!v) return platform::Failure{v.error()};
    selection.to = v.value();
  }
  // Checked only when both bounds are present, so a single bound leaves the other open; equal
  // bounds pass because the window is inclusive.
  if (selection.from && selection.to && *selection.from > *selection.to)
    return platform::Failure{"from is after to"};
  return selection;
}

}  // namespace kestrum::service
