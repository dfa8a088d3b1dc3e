// The series request: argument checks, budgets and the call permit, the tag listing of
// tag_contains, and the result object.
#include <fmt/format.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <limits>

#include "app_state.hpp"
#include "models/records.hpp"
#include "models/validate.hpp"
#include "platform/text/utf8.hpp"
#include "service/exchange.hpp"
#include "service/fields.hpp"
#include "service/fleet.hpp"
#include "service/fleet_text.hpp"
#include "service/kestrum_service.hpp"
#include "service/series_walk.hpp"
#include "storage/run_salt.hpp"

namespace kestrum::service {
namespace {

// The default for both samples and limit when the caller omits them.
constexpr std::uint64_t kDefaultSeriesCount = 60;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

// Overflow clamps to the maximum, so an oversized product still fails any cell limit below 2^64-1
// instead of wrapping to a small number.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? kMaxU64 : r;
}

// The names of one of the request's lists seen so far, so that a repeat is found at once: a body
// under the size limit holds a hundred thousand names, and a search of the kept list for each
// would cost seconds. The set holds positions in the list, hashed and compared by the name at
// each: one allocation of four bytes a slot, sized for `expected` names (a list of 2^32 names
// would take over 128 GiB). The hash is keyed, so a sender cannot pick names that share a slot.
// `name_at` must give the same name for a position while the set lives.
template <typename NameAt>
class SeenNames {
 public:
  // Reserving up front makes a long list rehash only when more names arrive than were expected.
  SeenNames(NameAt name_at, std::size_t expected) : set_(0, Hash{name_at, {}}, Equal{name_at}) {
    set_.reserve(expected);
  }

  // Whether the name at position `i` is new; it is seen from now on.
  bool first(std::size_t i) { return set_.insert(static_cast<std::uint32_t>(i)).second; }
  std::size_t size() const { return set_.size(); }

 private:
  // Both functors look up the name through name_at, so the set stores only the 32-bit positions
  // and never copies a name.
  struct Hash {
    NameAt name_at;
    storage::TagHash hash;
    std::size_t operator()(std::uint32_t i) const noexcept { return hash(name_at(i)); }
  };
  struct Equal {
    NameAt name_at;
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept { return name_at(a) == name_at(b); }
  };
  boost::unordered_flat_set<std::uint32_t, Hash, Equal> set_;
};

// The ASCII letters, digits, '-' and '_' allowed in tag_contains.
bool tag_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

platform::Expected<platform::Unit> check_tag_contains(std::string_view text) {
  if (text.empty()) return platform::Failure{"tag_contains must not be empty"};
  if (text.size() > models::kMaxTagBytes) {
    return platform::Failure{fmt::format("tag_contains must be at most 64 characters, got {}", text.size())};
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (tag_byte(text[i])) continue;
    // Reports the whole UTF-8 character at the first bad byte. When the sequence length is 0, a
    // single byte is quoted instead.
    const std::size_t n = text::utf8_sequence_length(text, i);
    return platform::Failure{
        fmt::format("tag_contains contains invalid character: '{}'", text.substr(i, n == 0 ? 1 : n))};
  }
  return platform::passed();
}

// The requested fields, repeats dropped in first-seen order, and their series columns of record
// type T. The first unknown name fails, and the list is read no further.
struct SeriesColumns {
  std::vector<std::string> names;
  std::vector<storage::SeriesField> fields;
};

template <typename T>
platform::Expected<SeriesColumns> series_columns(const std::vector<std::string>& requested) {
  SeriesColumns out;
  // Expected size 0, since the field list is short and the set grows as needed.
  SeenNames seen([&](std::size_t i) -> std::string_view { return requested[i]; }, 0);
  for (std::size_t i = 0; i < requested.size(); ++i) {
    const auto& name = requested[i];
    if (!seen.first(i)) continue;
    if (is_counter<T>(name)) {
      out.fields.push_back({storage::SeriesField::Counter{name}});
    } else if (std::is_same_v<T, models::ClientStats> && is_client_gauge(name)) {
      out.fields.push_back({storage::SeriesField::Gauge{name}});
    } else {
      return platform::Failure{fmt::format("unknown field '{}'", name)};
    }
    out.names.push_back(name);
  }
  return out;
}

}  // namespace

platform::Expected<platform::Unit> KestrumService::series_cell_check(bool is_mcp, std::uint64_t tags,
                                                                     std::uint64_t points,
                                                                     std::uint64_t fields) const {
  // Example: 3 tags, 59 points and 2 fields give 3*59 = 177 per field, times 3 = 531 cells. Adding
  // one to the field count is guarded so that it cannot wrap.
  const auto per_field = saturating_mul(tags, points);
  const auto cells = saturating_mul(per_field, fields == kMaxU64 ? kMaxU64 : fields + 1);
  const auto& budgets = state_->series_budgets;
  std::uint64_t limit = budgets.http_max_cells;
  std::string_view key = "endpoints.series_max_cells";
  // MCP calls take the smaller of the two limits, and the error names the key that set it.
  if (is_mcp && budgets.mcp_max_cells < budgets.http_max_cells) {
    limit = budgets.mcp_max_cells;
    key = "mcp.series_max_cells";
  }
  if (cells > limit)
    return platform::Failure{
        fmt::format("cells {} exceeds maximum {} (configure {} to raise)", cells, limit, key)};
  return platform::passed();
}

Task<platform::Expected<SeriesOutcome>> KestrumService::get_series_request(const SeriesArgs& args,
                                                                           bool is_mcp) const {
  const auto kind = detail::record_type(args.type);
  if (!kind)
    co_return platform::Failure{fmt::format("invalid type '{}': must be 'client' or 'server'", args.type)};
  // An absent time is read the same as rfc3339.
  bool offset_time = false;
  if (args.time) {
    if (*args.time == "offset") {
      offset_time = true;
    } else if (*args.time != "rfc3339") {
      co_return platform::Failure{
          fmt::format("invalid time '{}': must be 'rfc3339' or 'offset'", *args.time)};
    }
  }

  // Mode.
  const bool listed = args.tag_contains.has_value();
  // Three modes are possible. tag_contains lists tags from the store, tag names them, and after
  // alone continues from cursors (follow). Each mode rejects the arguments of the others.
  bool follow = false;
  if (listed) {
    if (!args.tag.empty()) co_return platform::Failure{"tag_contains cannot be combined with tag"};
    if (!args.after.empty()) co_return platform::Failure{"tag_contains cannot be combined with after"};
    if (args.limit) {
      co_return platform::Failure{args.samples ? "limit cannot be combined with samples"
                                               : "limit cannot be combined with tag_contains"};
    }
    if (auto c = check_tag_contains(*args.tag_contains); !c) co_return platform::Failure{c.error()};
  } else if (!args.tag.empty()) {
    if (!args.after.empty()) co_return platform::Failure{"tag cannot be combined with after"};
    if (args.limit) {
      co_return platform::Failure{args.samples ? "limit cannot be combined with samples"
                                               : "limit cannot be combined with tag"};
    }
  } else if (args.after.empty()) {
    co_return platform::Failure{"missing required argument: tag"};
  } else {
    if (args.samples) co_return platform::Failure{"samples cannot be combined with after"};
    // Follow mode is the only mode that reads limit.
    follow = true;
  }

  // Count: samples records in paint mode, at most limit points in follow mode.
  auto count =
      follow
          ? parse_series_count(opt(args.limit), "limit", kDefaultSeriesCount, state_->series_max_points)
          : parse_series_count(opt(args.samples), "samples", kDefaultSeriesCount, state_->series_max_points);
  if (!count) co_return platform::Failure{count.error()};
  // In paint mode, n samples span n-1 points. For example, samples 60 gives 59, and samples 1
  // gives 0. In follow mode, limit is the point count itself.
  const std::uint64_t points = follow ? count.value() : count.value() - 1;

  // Fields, duplicates dropped.
  if (args.fields.empty()) co_return platform::Failure{"fields must name at least one field"};
  // A failed field list ends the request before any tag is checked.
  auto columns = *kind == detail::RecordType::Client ? series_columns<models::ClientStats>(args.fields)
                                                     : series_columns<models::ServerStats>(args.fields);
  if (!columns) co_return platform::Failure{columns.error()};
  const auto& names = columns.value().names;

  std::vector<TagWalk> walks;
  if (!listed) {
    std::vector<std::string> tags;
    std::size_t distinct = 0;
    {
      // Follow mode takes its tags from the cursors' tag halves. Otherwise they come from the tag
      // list.
      const auto requested = follow ? args.after.size() : args.tag.size();
      const auto tag_at = [&](std::size_t i) -> std::string_view {
        return follow ? args.after[i].first : args.tag[i];
      };
      SeenNames seen(tag_at, requested);
      for (std::size_t i = 0; i < requested; ++i) {
        const auto name = tag_at(i);
        if (auto v = models::validate_tag(name); !v) co_return platform::Failure{v.error()};
        // A repeated tag is dropped in paint mode but is an error in follow mode, because each
        // cursor names one continuation.
        if (!seen.first(i)) {
          if (follow) co_return platform::Failure{fmt::format("duplicate tag in after: '{}'", name)};
          continue;
        }
        // Past the limit only the count is wanted.
        if (tags.size() < state_->series_max_tags) tags.emplace_back(name);
      }
      distinct = seen.size();
    }
    if (distinct > state_->series_max_tags) {
      co_return platform::Failure{
          fmt::format("tags {} exceeds maximum {} (configure endpoints.series_max_tags to raise)", distinct,
                      state_->series_max_tags)};
    }
    // At this point tags.size() equals the distinct count, which has passed the tag cap.
    if (auto c = series_cell_check(is_mcp, tags.size(), points, names.size()); !c)
      co_return platform::Failure{c.error()};
    if (follow) {
      // Duplicates were rejected above, so args.after yields one walk per distinct tag. Every
      // cursor is parsed before a permit is taken.
      for (const auto& [tag, rest] : args.after) {
        auto cursor = parse_after_cursor(rest);
        if (!cursor) co_return platform::Failure{cursor.error()};
        walks.emplace_back(
            tag, storage::SeriesWalk{storage::SeriesWalk::Follow{
                     cursor.value().sequence, static_cast<std::size_t>(count.value()), cursor.value().run}});
      }
    } else {
      for (auto& tag : tags) {
        walks.emplace_back(
            std::move(tag),
            storage::SeriesWalk{storage::SeriesWalk::Samples{static_cast<std::size_t>(count.value())}});
      }
    }
  }

  // Held until the call ends in any way, the tag listing included.
  auto permit = state_->series_budgets.call_permits->try_acquire();
  // The permit is tried only after every argument check, so a malformed request never holds one.
  // When none is free, the answer is Busy.
  if (!permit) co_return SeriesOutcome{SeriesOutcome::Busy{}};

  // In listing mode, tag count and cell checks can only run once the store's tags are known, so
  // they come after the permit.
  if (listed) {
    auto listing = co_await list_tags(args.type);
    if (!listing) co_return SeriesOutcome{SeriesOutcome::Failed{}};
    auto& v = listing.value().v;
    // A busy listing is reported as Busy. Any other non-Tags case is reported as Failed.
    if (std::holds_alternative<ListTagsResult::Busy>(v)) co_return SeriesOutcome{SeriesOutcome::Busy{}};
    if (!std::holds_alternative<ListTagsResult::Tags>(v)) co_return SeriesOutcome{SeriesOutcome::Failed{}};
    auto& tags = std::get<ListTagsResult::Tags>(v).names;
    // Keeps only the tags that contain the tag_contains text. No type filter is passed.
    std::erase_if(tags, [&](const std::string& t) {
      return !overview_tag_matches(t, std::nullopt, OptText(*args.tag_contains));
    });
    // The store's order is not sorted, so the walk order, and with it the answer, is put in name
    // order here.
    std::ranges::sort(tags);
    if (tags.size() > state_->series_max_tags) {
      co_return platform::Failure{fmt::format(
          "tag_contains matched {} tags, exceeds maximum {} (configure endpoints.series_max_tags to raise)",
          tags.size(), state_->series_max_tags)};
    }
    if (auto c = series_cell_check(is_mcp, tags.size(), points, names.size()); !c)
      co_return platform::Failure{c.error()};
    for (auto& tag : tags) {
      walks.emplace_back(
          std::move(tag),
          storage::SeriesWalk{storage::SeriesWalk::Samples{static_cast<std::size_t>(count.value())}});
    }
  }

  // Clamped to at least 1, so a series_inflight of 0 still walks one tag at a time. The upper
  // bound keeps the cast within size_t.
  const auto concurrency = static_cast<std::size_t>(std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(state_->series_inflight, std::numeric_limits<std::size_t>::max())));
  auto outcomes = co_await series_walk_tags(state_, *kind, walks, columns.value().fields, names, concurrency,
                                            offset_time, span_);
  const bool any_entry = std::ranges::any_of(
      outcomes, [](const SeriesTagOutcome& o) { return o.kind == SeriesTagOutcome::Kind::Series; });
  const bool any_failed = std::ranges::any_of(
      outcomes, [](const SeriesTagOutcome& o) { return o.kind == SeriesTagOutcome::Kind::Failed; });
  // Failed is returned only when no tag produced a series and at least one failed. Outcomes that
  // are only Missing or Busy still give a Series answer.
  if (!any_entry && any_failed) co_return SeriesOutcome{SeriesOutcome::Failed{}};
  SeriesOutcome::Series series{names, {}, std::move(outcomes)};
  series.tags.reserve(walks.size());
  // Tag names are moved out of the walks in walk order, alongside the outcomes.
  for (auto& walk : walks) series.tags.push_back(std::move(walk.first));
  co_return SeriesOutcome{std::move(series)};
}

// Argument errors map to invalid_request, Busy to overloaded and Failed to internal. A Series is
// handed to SeriesText to be written.
platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> KestrumService::classify_series(
    platform::Expected<SeriesOutcome> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  auto& v = outcome.value().v;
  if (std::holds_alternative<SeriesOutcome::Busy>(v)) return overloaded();
  if (std::holds_alternative<SeriesOutcome::Failed>(v)) return ServiceError::internal();
  return std::unique_ptr<AnswerText>(
      std::make_unique<SeriesText>(std::move(std::get<SeriesOutcome::Series>(v))));
}

}  // namespace kestrum::service
