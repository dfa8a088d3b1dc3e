/*
 * Renders the store's replies as debug text for log events. some and list format optionals and
 * vectors, and window_text formats a window aggregate. The debug_text overloads nest: a
 * DispatchResult visits its alternative, whose body calls the debug_text of its response, which in
 * turn uses models::debug_text for records and totals and the BufferMetadata overload for
 * metadata. The templates are defined only here and are instantiated below for the two record
 * types.
 */
#include "storage/protocol.hpp"

#include <fmt/format.h>

#include "models/debug_text.hpp"

namespace kestrum::storage {

namespace {

template <typename V>
std::string some(const std::optional<V>& v) {
  // An optional holding 5 gives "Some(5)"; an empty one gives "None".
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

template <typename Item, typename Render>
std::string list(const std::vector<Item>& items, Render&& render) {
  // Three items rendered as a, b and c give "[a, b, c]"; no items give "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(items[i]);
  }
  out += "]";
  return out;
}

template <typename T>
std::string window_text(const WindowAggregateResponse<T>& r) {
  // Doubled braces in the format string print as literal braces around the field list.
  return fmt::format(
      "WindowAggregateResponse {{ samples: {}, intervals: {}, restarts: {}, totals: {}, earliest_timestamp: "
      "{}, "
      "latest_timestamp: {}, newest_json: {}, gauge_max: {}, silence_secs: {} }}",
      r.samples, r.intervals, r.restarts, models::debug_text(r.totals), some(r.earliest_timestamp),
      some(r.latest_timestamp),
      r.newest_json ? fmt::format("Some({})", models::debug_text(*r.newest_json)) : std::string("None"),
      some(r.gauge_max), r.silence_secs);
}

}  // namespace

std::string debug_text(const EvictionRecord& record) {
  // The {:?} spec writes the tag as a quoted, escaped string.
  return fmt::format("EvictionRecord {{ tag: {:?}, last_timestamp: {}, silence_secs: {} }}", record.tag,
                     record.last_timestamp, record.silence_secs);
}

template <typename T>
std::string debug_text(const ActorResponse<T>& response) {
  // count is printed from the field as stored, not recomputed from records.
  return fmt::format("ActorResponse {{ records: {}, count: {}, metadata: {} }}",
                     list(response.records, [](const auto& r) { return models::debug_text(r); }),
                     response.count, debug_text(response.metadata));
}

template <typename T>
std::string debug_text(const ChangesResponse<T>& response) {
  return fmt::format(
      "ChangesResponse {{ matches: {}, count: {}, metadata: {} }}",
      list(response.matches,
           [](const auto& m) { return fmt::format("({}, {})", models::debug_text(m.first), m.second); }),
      response.count, debug_text(response.metadata));
}

template <typename T>
std::string debug_text(const StatusResponse<T>& response) {
  return fmt::format("StatusResponse {{ totals: {}, metadata: {} }}", models::debug_text(response.totals),
                     debug_text(response.metadata));
}

template <typename T>
std::string debug_text(const DispatchResult<T>& result) {
  // std::visit needs an overload for every alternative, so a new DispatchResult alternative fails
  // to compile until it is given one here.
  struct Render {
    std::string operator()(const result::Ok<T>& r) const {
      return fmt::format("Ok({})", debug_text(r.response));
    }
    std::string operator()(const result::Inserted& r) const {
      return fmt::format("Inserted({})", r.sequence);
    }
    // Alternatives without a payload print their name alone.
    std::string operator()(const result::NotFound&) const { return "NotFound"; }
    std::string operator()(const result::SequenceNotFound<T>& r) const {
      return fmt::format("SequenceNotFound({})", debug_text(r.response));
    }
    std::string operator()(const result::CapacityExceeded&) const { return "CapacityExceeded"; }
    std::string operator()(const result::Busy&) const { return "Busy"; }
    std::string operator()(const result::Tags& r) const {
      return fmt::format("Tags({})",
                         list(r.tags, [](const std::string& t) { return fmt::format("{:?}", t); }));
    }
    std::string operator()(const result::Evictions& r) const {
      return fmt::format("Evictions({})", list(r.evictions, [](const auto& e) { return debug_text(e); }));
    }
    std::string operator()(const result::Status<T>& r) const {
      return fmt::format("Status({})", debug_text(r.response));
    }
    std::string operator()(const result::Changes<T>& r) const {
      return fmt::format("Changes({})", debug_text(r.response));
    }
    std::string operator()(const result::WindowAggregate<T>& r) const {
      // WindowAggregateResponse has no public debug_text overload, so the local helper renders it.
      return fmt::format("WindowAggregate({})", window_text(r.response));
    }
    std::string operator()(const result::Episodes& r) const {
      return fmt::format("Episodes({})", debug_text(r.response));
    }
    std::string operator()(const result::Series& r) const {
      return fmt::format("Series({})", debug_text(r.response));
    }
  };
  return std::visit(Render{}, result);
}

// A record type added to the store needs a line here, or calls to these templates will not link.
#define KESTRUM_PROTOCOL_DEBUG(T)                                \
  template std::string debug_text<T>(const ActorResponse<T>&);   \
  template std::string debug_text<T>(const ChangesResponse<T>&); \
  template std::string debug_text<T>(const StatusResponse<T>&);  \
  template std::string debug_text<T>(const DispatchResult<T>&);

KESTRUM_PROTOCOL_DEBUG(models::ClientStats)
KESTRUM_PROTOCOL_DEBUG(models::ServerStats)

#undef KESTRUM_PROTOCOL_DEBUG

}  // namespace kestrum::storage
