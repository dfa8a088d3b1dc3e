// The newest, oldest, dump and sequence queries and the record-result classifier.
#include <fmt/format.h>

#include <type_traits>

#include "app_state.hpp"
#include "service/exchange.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

using detail::log_closed;
using detail::log_tag;
using detail::log_unexpected;
namespace r = storage::result;

// Event texts of one record query's outcomes.
struct Events {
  // The text logged with the tag and count when the command answers Ok.
  std::string_view succeeded;
  // The texts for not found, busy and unexpected answers, used by `other_outcome`.
  detail::OtherEvents others;
};

constexpr Events kLatest{"Latest query succeeded",
                         {"Latest query: tag not found", "Latest query rejected: server overloaded",
                          "Unexpected dispatcher result for latest"}};
constexpr Events kOldest{"Oldest query succeeded",
                         {"Oldest query: tag not found", "Oldest query rejected: server overloaded",
                          "Unexpected dispatcher result for oldest"}};
constexpr Events kDump{"Dump query succeeded",
                       {"Dump query: tag not found", "Dump query rejected: server overloaded",
                        "Unexpected dispatcher result for dump"}};

// Newest, Oldest and Dump: one command answered `Ok` with records.
template <typename T>
Task<QueryResult> query_records(const storage::Dispatcher<T>& dispatcher, std::string tag,
                                std::type_identity_t<storage::DispatcherCommand<T>> command,
                                const Events& events, const log::Span* span) {
  // A closed dispatcher, with no answer, becomes a storage error.
  auto answer = co_await dispatcher.send(tag, std::move(command));
  if (!answer) {
    log_closed(span);
    co_return QueryResult{QueryResult::StorageError{}};
  }
  if (auto* ok = std::get_if<r::Ok<T>>(&*answer)) {
    auto& resp = ok->response;
    log::debug(detail::kTarget, events.succeeded, {{"tag", tag}, {"count", resp.count}}, span);
    // An Ok answer becomes found records for the tag, even when it holds none.
    co_return detail::records_found(resp, std::move(tag));
  }
  co_return detail::other_outcome<QueryResult>(*answer, tag, events.others, span);
}

// Newest, Oldest and Dump after their own argument checks: the type check, then the exchange
// with that type's dispatcher.
template <typename Command>
Task<platform::Expected<QueryResult>> query_records_of_type(const AppState& state, std::string_view tag,
                                                            std::string_view type, Command command,
                                                            const Events& events, const log::Span* span) {
  // An unknown type is refused before any exchange with storage.
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  // The generic lambda is instantiated for both dispatcher types; `with_dispatcher` picks the one
  // that matches `kind`.
  co_return co_await detail::with_dispatcher(state, *kind, [&](const auto& dispatcher) {
    return query_records(dispatcher, std::string(tag), std::move(command), events, span);
  });
}

template <typename T>
Task<QueryResult> query_sequence(const storage::Dispatcher<T>& dispatcher, std::string tag, std::uint64_t seq,
                                 std::uint64_t limit, storage::QueryDirection direction,
                                 const log::Span* span) {
  auto answer = co_await dispatcher.send(tag, storage::command::BySequence{seq, limit, direction});
  if (!answer) {
    log_closed(span);
    co_return QueryResult{QueryResult::StorageError{}};
  }
  if (auto* ok = std::get_if<r::Ok<T>>(&*answer)) {
    auto& resp = ok->response;
    log::debug(detail::kTarget, "Sequence query succeeded",
               {{"tag", tag}, {"sequence", seq}, {"count", resp.count}}, span);
    co_return detail::records_found(resp, std::move(tag));
  }
  // SequenceNotFound means the tag exists but the sequence is out of range; its metadata is
  // carried along so the answer can describe the buffer.
  if (auto* none = std::get_if<r::SequenceNotFound<T>>(&*answer)) {
    log::debug(detail::kTarget, "Sequence query: out of range", {{"tag", tag}, {"sequence", seq}}, span);
    co_return QueryResult{QueryResult::OutOfRange{none->response.metadata}};
  }
  // NotFound means the tag itself is missing, which is a different outcome from an out-of-range
  // sequence.
  if (std::holds_alternative<r::NotFound>(*answer)) {
    log::debug(detail::kTarget, "Sequence query: tag not found", {{"tag", tag}, {"sequence", seq}}, span);
    co_return QueryResult{QueryResult::NotFound{}};
  }
  if (std::holds_alternative<r::Busy>(*answer)) {
    log_tag("Sequence query rejected: server overloaded", tag, span);
    co_return QueryResult{QueryResult::Busy{}};
  }
  // Any other answer is logged and becomes a storage error.
  log_unexpected("Unexpected dispatcher result for sequence", tag, *answer, span);
  co_return QueryResult{QueryResult::StorageError{}};
}

}  // namespace

std::string invalid_type_message(std::string_view type) {
  return fmt::format("invalid type '{}': must be 'client' or 'server'", type);
}

// The limit is capped by the configured maximum query limit.
platform::Expected<std::uint64_t> KestrumService::parse_limit(OptText text) const {
  return service::parse_limit(text, state_->max_query_limit);
}

platform::Expected<storage::WindowSelection> KestrumService::parse_window_selection(OptText samples,
                                                                                    OptText from,
                                                                                    OptText to) const {
  return service::parse_window_selection(samples, from, to, state_->max_query_limit);
}

platform::Expected<platform::Unit> KestrumService::check_limit(std::uint64_t limit) const {
  return service::check_limit(limit, state_->max_query_limit);
}

// The overload error carries the configured retry delay.
ServiceError KestrumService::overloaded() const {
  return ServiceError::overloaded(kServerOverloaded, state_->retry_after_secs);
}

Task<platform::Expected<QueryResult>> KestrumService::get_latest(std::string_view tag, std::string_view type,
                                                                 std::uint64_t limit) const {
  // The limit is checked before the type, so a bad limit is reported even when the type is bad
  // too.
  if (auto c = check_limit(limit); !c) co_return platform::Failure{c.error()};
  co_return co_await query_records_of_type(*state_, tag, type, storage::command::Newest{limit}, kLatest,
                                           span_.get());
}

Task<platform::Expected<QueryResult>> KestrumService::get_oldest(std::string_view tag, std::string_view type,
                                                                 std::uint64_t limit) const {
  if (auto c = check_limit(limit); !c) co_return platform::Failure{c.error()};
  co_return co_await query_records_of_type(*state_, tag, type, storage::command::Oldest{limit}, kOldest,
                                           span_.get());
}

// Dump has no limit in its command, so the limit is applied afterwards by keeping the first
// records: 500 dumped with limit 100 leaves the first 100.
Task<platform::Expected<QueryResult>> KestrumService::dump_tag(std::string_view tag, std::string_view type,
                                                               std::optional<std::uint64_t> limit) const {
  auto result =
      co_await query_records_of_type(*state_, tag, type, storage::command::Dump{}, kDump, span_.get());
  // Argument failures are returned as they are, without truncation.
  if (!result) co_return result;
  if (auto* records = std::get_if<QueryResult::Records>(&result.value().v); records != nullptr && limit) {
    records->records.truncate(static_cast<std::size_t>(*limit));
  }
  co_return result;
}

Task<platform::Expected<QueryResult>> KestrumService::get_sequence(std::string_view tag,
                                                                   std::string_view type, std::uint64_t seq,
                                                                   std::uint64_t limit,
                                                                   storage::QueryDirection direction) const {
  if (auto c = check_limit(limit); !c) co_return platform::Failure{c.error()};
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  co_return co_await detail::with_dispatcher(*state_, *kind, [&](const auto& dispatcher) {
    return query_sequence(dispatcher, std::string(tag), seq, limit, direction, span_.get());
  });
}

platform::Expected<QueryResult, service::ServiceError> KestrumService::classify_query(
    platform::Expected<QueryResult> outcome) const {
  // Argument failures become invalid requests; `storage_failure` maps not found, busy and storage
  // errors, and record outcomes pass through.
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  return std::move(outcome).value();
}

}  // namespace kestrum::service
