// The time-range and changes queries.
#include <fmt/format.h>

#include "app_state.hpp"
#include "models/rfc3339.hpp"
#include "models/validate.hpp"
#include "service/exchange.hpp"
#include "service/fields.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

using detail::log_closed;
using detail::log_tag;
using detail::RecordType;
namespace r = storage::result;

// A window's bounds in nanoseconds; an absent bound leaves that side open.
struct Window {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

// Converts the optional bounds, `from` first, and refuses a window whose start lies after its
// end (quoting both texts as given).
platform::Expected<Window> parse_window(OptText from, OptText to) {
  // `from` is converted first, so when both texts are bad, the error reported is the one for
  // `from`.
  Window w;
  if (from) {
    auto v = models::rfc3339_to_nanos(*from);
    if (!v) return platform::Failure{v.error()};
    w.from = v.value();
  }
  if (to) {
    auto v = models::rfc3339_to_nanos(*to);
    if (!v) return platform::Failure{v.error()};
    w.to = v.value();
  }
  // Equal bounds are accepted as a window of a single instant; only a start strictly later than
  // the end is refused.
  if (w.from && w.to && *w.from > *w.to) {
    return platform::Failure{fmt::format("'from' ({}) must not be after 'to' ({})", *from, *to)};
  }
  return w;
}

// A missing direction means Forward; a given text must parse, or its error is returned.
platform::Expected<storage::QueryDirection> direction_or_forward(OptText text) {
  if (!text) return storage::QueryDirection::Forward;
  return parse_direction(*text);
}

// These texts are the log events for not found, busy and unexpected answers, passed on to
// `other_outcome`.
constexpr detail::OtherEvents kTimeRangeOthers{"Time range query: tag not found",
                                               "Time range query rejected: server overloaded",
                                               "Unexpected dispatcher result for time range"};
constexpr detail::OtherEvents kChangesOthers{"Changes query: tag not found",
                                             "Changes query rejected: server overloaded",
                                             "Unexpected dispatcher result for changes"};

template <typename T>
Task<QueryResult> query_time_range(const storage::Dispatcher<T>& dispatcher, std::string tag,
                                   storage::command::TimeRange command, const log::Span* span) {
  auto answer = co_await dispatcher.send(tag, std::move(command));
  // A closed dispatcher gives a storage error rather than an argument error.
  if (!answer) {
    log_closed(span);
    co_return QueryResult{QueryResult::StorageError{}};
  }
  if (auto* ok = std::get_if<r::Ok<T>>(&*answer)) {
    auto& resp = ok->response;
    // No match in a buffer that holds records is its own outcome; an empty buffer is not.
    if (resp.records.empty() && resp.metadata.count != 0) {
      log_tag("Time range query: no matches inside window", tag, span);
      co_return QueryResult{QueryResult::NoMatches{resp.metadata}};
    }
    // An empty buffer (count 0) also comes here and is reported as found records, with no records
    // in it.
    log::debug(detail::kTarget, "Time range query succeeded", {{"tag", tag}, {"count", resp.count}}, span);
    co_return detail::records_found(resp, std::move(tag));
  }
  // Results other than Ok, such as not found or busy, are mapped by `other_outcome` using the
  // time-range event texts.
  co_return detail::other_outcome<QueryResult>(*answer, tag, kTimeRangeOthers, span);
}

template <typename T>
Task<ChangesResult> query_changes(const storage::Dispatcher<T>& dispatcher, std::string tag,
                                  storage::command::FindChanges command, const log::Span* span) {
  // The field and min_delta are copied before the command is moved into `send`, so they can still
  // be logged afterwards.
  const std::string field = command.field;
  const std::uint64_t min_delta = command.min_delta;
  auto answer = co_await dispatcher.send(tag, std::move(command));
  if (!answer) {
    log_closed(span);
    co_return ChangesResult{ChangesResult::StorageError{}};
  }
  if (auto* changes = std::get_if<r::Changes<T>>(&*answer)) {
    auto& resp = changes->response;
    log::debug(detail::kTarget, "Changes query succeeded",
               {{"tag", tag}, {"field", field}, {"min_delta", min_delta}, {"count", resp.count}}, span);
    // The count and metadata are taken before `matches` is moved out into the record list.
    const auto count = static_cast<std::uint64_t>(resp.count);
    const auto metadata = resp.metadata;
    co_return ChangesResult{ChangesResult::Matches{
        serialize_change_records(std::move(resp.matches), std::move(tag)), count, metadata}};
  }
  co_return detail::other_outcome<ChangesResult>(*answer, tag, kChangesOthers, span);
}

}  // namespace

Task<platform::Expected<QueryResult>> KestrumService::get_range(std::string_view tag, std::string_view type,
                                                                OptText from, OptText to, OptText limit_text,
                                                                OptText direction_text, OptText event,
                                                                OptText fields_text) const {
  // The checks run in order: window, limit, direction, event, type, then fields; the first one
  // that fails is the error returned.
  auto window = parse_window(from, to);
  if (!window) co_return platform::Failure{window.error()};
  auto limit = parse_limit(limit_text);
  if (!limit) co_return platform::Failure{limit.error()};
  auto direction = direction_or_forward(direction_text);
  if (!direction) co_return platform::Failure{direction.error()};
  if (event) {
    if (auto v = models::validate_event(*event); !v) co_return platform::Failure{v.error()};
  }
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  auto fields = resolve_fields(
      fields_text, *kind == RecordType::Client ? FieldList(CLIENT_FIELDS) : FieldList(SERVER_FIELDS), false);
  if (!fields) co_return platform::Failure{fields.error()};

  // The event text is copied into an owned string, because the command is handed off to the
  // dispatcher while the caller's view may not live that long.
  storage::command::TimeRange command{window.value().from, window.value().to, limit.value(),
                                      direction.value(),
                                      event ? std::optional<std::string>(*event) : std::nullopt};
  auto result = co_await detail::with_dispatcher(*state_, *kind, [&](const auto& dispatcher) {
    return query_time_range(dispatcher, std::string(tag), std::move(command), span_.get());
  });
  // The projection is applied only to a Records outcome, and only when field resolution produced a
  // set; other outcomes pass through untouched.
  if (auto* records = std::get_if<QueryResult::Records>(&result.v); records != nullptr && fields.value()) {
    project_records(records->records, *fields.value());
  }
  co_return result;
}

Task<platform::Expected<ChangesResult>> KestrumService::get_changes(
    std::string_view tag, std::string_view type, std::string_view field, OptText min_delta_text, OptText from,
    OptText to, OptText limit_text, OptText direction_text, OptText fields_text) const {
  // The type is checked first here, because whether a field is valid depends on it; the refusal
  // lists that type's counter names.
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  const bool client = *kind == RecordType::Client;
  if (client ? !is_counter<models::ClientStats>(field) : !is_counter<models::ServerStats>(field)) {
    co_return platform::Failure{
        fmt::format("invalid field '{}': valid {} fields are: {}", field, type,
                    client ? counter_names<models::ClientStats>() : counter_names<models::ServerStats>())};
  }
  auto window = parse_window(from, to);
  if (!window) co_return platform::Failure{window.error()};
  auto min_delta = parse_min_delta(min_delta_text);
  if (!min_delta) co_return platform::Failure{min_delta.error()};
  auto limit = parse_limit(limit_text);
  if (!limit) co_return platform::Failure{limit.error()};
  auto direction = direction_or_forward(direction_text);
  if (!direction) co_return platform::Failure{direction.error()};
  auto fields =
      resolve_fields(fields_text, client ? FieldList(CLIENT_FIELDS) : FieldList(SERVER_FIELDS), true);
  if (!fields) co_return platform::Failure{fields.error()};

  // `min_delta` and the window bounds go to storage as parsed; the changes search itself is done
  // by the store.
  storage::command::FindChanges command{std::string(field), min_delta.value(), window.value().from,
                                        window.value().to,  limit.value(),     direction.value()};
  auto result = co_await detail::with_dispatcher(*state_, *kind, [&](const auto& dispatcher) {
    return query_changes(dispatcher, std::string(tag), std::move(command), span_.get());
  });
  // As for ranges, a projection narrows only a Matches outcome.
  if (auto* matches = std::get_if<ChangesResult::Matches>(&result.v); matches != nullptr && fields.value()) {
    project_records(matches->records, *fields.value());
  }
  co_return result;
}

platform::Expected<ChangesResult, service::ServiceError> KestrumService::classify_changes(
    platform::Expected<ChangesResult> outcome) const {
  // Argument failures become invalid requests; `storage_failure` turns the outcomes that are not
  // matches into service errors, and matches pass through.
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  return std::move(outcome).value();
}

}  // namespace kestrum::service
