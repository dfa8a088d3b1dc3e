#pragma once
// Which records an overview row or an episodes walk covers: the newest `samples` records or an
// inclusive sender-time window. Pure function: thread-safe.
#include <cstdint>

#include "platform/expected.hpp"
#include "service/args.hpp"
#include "storage/folds.hpp"

namespace kestrum::service {

inline constexpr std::size_t kDefaultWindowSamples = 60;

// `samples` excludes `from` and `to` (refused before samples is parsed); samples is a positive
// integer up to `max`; nothing given selects the newest 60; `from` is converted before `to`, and
// a window whose start lies after its end is refused.
platform::Expected<storage::WindowSelection> parse_window_selection(OptText samples, OptText from, OptText to,
                                                                    std::uint64_t max);

}  // namespace kestrum::service
