#pragma once
// The concurrent tag walks of one series call. Internal to the service.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "service/exchange.hpp"
#include "service/results.hpp"
#include "storage/dispatcher.hpp"

namespace kestrum::service {

// One tag and what the store is to select for it.
using TagWalk = std::pair<std::string, storage::SeriesWalk>;

// Walks every tag at once, at most `concurrency` (at least 1) under way, with the dispatcher of
// record type `kind`, and returns one outcome per walk in the order of `walks`. Never fails as a
// whole. The walks run as a few tasks of their own that hold what they use, so a caller that
// gives up leaves them nothing dangling.
boost::asio::awaitable<std::vector<SeriesTagOutcome>> series_walk_tags(
    std::shared_ptr<const AppState> state, detail::RecordType kind, std::vector<TagWalk> walks,
    std::vector<storage::SeriesField> fields, std::vector<std::string> names, std::size_t concurrency,
    bool offset_time, log::SpanPtr span);

}  // namespace kestrum::service
