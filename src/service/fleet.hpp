#pragma once
// The free functions of the fleet queries (overview, episodes, series): the tag filter, the
// JSON forms of rows, evicted entries, episodes and series entries, the episode ranking, and the
// series argument readers. Pure functions: thread-safe.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/expected.hpp"
#include "service/args.hpp"
#include "service/results.hpp"
#include "storage/folds.hpp"
#include "storage/protocol.hpp"

namespace kestrum::service {

// True when `tag` equals a given `exact` and holds a given, non-empty `contains` (both
// case-sensitive, byte for byte). A given empty `exact` matches nothing.
bool overview_tag_matches(std::string_view tag, OptText exact, OptText contains);

// One overview row over a tag's window fold; `type` is "client" or "server".
template <typename T>
std::string format_overview_row(const storage::WindowAggregateResponse<T>& response, std::string_view tag,
                                std::string_view type);

// One evicted entry of the overview.
std::string format_eviction_entry(const storage::EvictionRecord& record, std::string_view type);

// Appends one episode as JSON; `field` is the walk's field (none for a session walk).
void append_episode_json(std::string& out, const storage::EpisodeFold& fold, std::string_view tag,
                         std::string_view type, std::optional<std::string_view> field);

// An episode ready for ranking. `walk` numbers the tag walk it came from and `index` its place
// in that walk's answer: together they are the scan order that ties keep.
struct RankedEpisode {
  std::string_view tag;
  std::string_view type;
  storage::EpisodeFold fold;
  std::int64_t end_timestamp = 0;
  std::uint64_t end_sequence = 0;
  std::size_t walk = 0;
  std::size_t index = 0;
};

RankedEpisode ranked(const storage::EpisodeFold& fold, std::string_view tag, std::string_view type,
                     std::size_t walk, std::size_t index);

// Sorts in place: by end sequence when every episode has the first one's tag and type, else by
// end timestamp, then tag, then end sequence; ties in scan order (walk, then index).
void order_episodes(std::vector<RankedEpisode>& episodes);

// Ranks `episodes` (in scan order) and keeps the last `limit` (Backward) or the first
// (Forward), in ranking order.
std::vector<RankedEpisode> rank_and_limit(std::vector<RankedEpisode> episodes, std::uint64_t limit,
                                          storage::QueryDirection direction);

// The series entry of one tag's walk answer; `offset_time` selects "t0"/"dt_ms" over
// "timestamp".
std::string format_series_entry(std::string_view tag, const std::vector<std::string>& field_names,
                                const storage::SeriesWalkResponse& response, bool offset_time);

// Series arguments read from a JSON value (a POST body or the tool's arguments).
platform::Expected<SeriesArgs> parse_series_object(const boost::json::value& value);

// The run (when the cursor has one) and sequence of a cursor's text after its first ':'.
struct AfterCursor {
  std::optional<std::uint64_t> run;
  std::uint64_t sequence = 0;
};
platform::Expected<AfterCursor> parse_after_cursor(std::string_view rest);

}  // namespace kestrum::service
