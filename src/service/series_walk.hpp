#pragma once
// The concurrent tag walks of one series call. Internal to the service.
#include <boost/asio/awaitable.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "service/results.hpp"
#include "storage/dispatcher.hpp"

namespace kestrum::service {

// One tag and what the store is to select for it.
using TagWalk = std::pair<std::string, storage::SeriesWalk>;

// Walks every tag at once, at most `concurrency` (at least 1) under way, and returns one outcome
// per walk in the order of `walks`. Never fails as a whole.
template <typename T>
boost::asio::awaitable<std::vector<SeriesTagOutcome>> series_walk_tags(
    const storage::Dispatcher<T>& dispatcher, const std::vector<TagWalk>& walks,
    const std::vector<storage::SeriesField>& fields, const std::vector<std::string>& names,
    std::size_t concurrency, bool offset_time, const log::Span* span);

}  // namespace kestrum::service
