// The status query (window totals of one tag) and the snapshot (status, then newest records).
#include "app_state.hpp"
#include "service/exchange.hpp"
#include "service/format.hpp"
#include "service/kestrum_service.hpp"
#include "service/records_text.hpp"

namespace kestrum::service {
namespace {

using detail::log_closed;
using detail::log_tag;
using detail::log_unexpected;
using detail::RecordType;
namespace r = storage::result;

// Sends a Status command for one tag; a closed channel and any unexpected answer both become
// StorageError, Busy and NotFound keep their own kinds, and a Status answer yields Found with its
// totals and metadata.
template <typename T>
Task<StatusOutcome> query_status(const storage::Dispatcher<T>& dispatcher, std::string tag,
                                 const log::Span* span) {
  auto answer = co_await dispatcher.send(tag, storage::command::Status{});
  if (!answer) {
    log_closed(span);
    co_return StatusOutcome{StatusOutcome::StorageError{}};
  }
  if (auto* status = std::get_if<r::Status<T>>(&*answer)) {
    log_tag("Status query succeeded", tag, span);
    co_return StatusOutcome{StatusOutcome::Found{status->response.totals, status->response.metadata}};
  }
  if (std::holds_alternative<r::Busy>(*answer)) {
    log_tag("Status query rejected: server overloaded", tag, span);
    co_return StatusOutcome{StatusOutcome::Busy{}};
  }
  if (std::holds_alternative<r::NotFound>(*answer)) {
    log_tag("Status query: tag not found", tag, span);
    co_return StatusOutcome{StatusOutcome::NotFound{}};
  }
  log_unexpected("Unexpected dispatcher result for status", tag, *answer, span);
  co_return StatusOutcome{StatusOutcome::StorageError{}};
}

}  // namespace

// An unknown type fails with invalid_type_message before anything is dispatched; the view is
// copied into a std::string before it reaches the coroutine.
Task<platform::Expected<StatusOutcome>> KestrumService::get_status(std::string_view tag,
                                                                   std::string_view type) const {
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  co_return co_await detail::with_dispatcher(*state_, *kind, [&](const auto& dispatcher) {
    return query_status(dispatcher, std::string(tag), span_.get());
  });
}

// A Failure text becomes invalid_request, then storage_failure may supply a classified error;
// otherwise the outcome passes through.
platform::Expected<StatusOutcome, service::ServiceError> KestrumService::classify_status(
    platform::Expected<StatusOutcome> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  return std::move(outcome).value();
}

// Validates type, then limit, then fields, returning at the first failure before any storage is
// asked.
Task<platform::Expected<SnapshotOutcome>> KestrumService::get_snapshot(std::string_view tag,
                                                                       std::string_view type,
                                                                       std::uint64_t limit,
                                                                       OptText fields_text) const {
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  if (auto c = check_limit(limit); !c) co_return platform::Failure{c.error()};
  auto fields = resolve_fields(
      fields_text, *kind == RecordType::Client ? FieldList(CLIENT_FIELDS) : FieldList(SERVER_FIELDS), false);
  if (!fields) co_return platform::Failure{fields.error()};

  // One after the other: the newest records are asked for whatever the status found.
  auto status = co_await get_status(tag, type);
  if (!status) co_return platform::Failure{status.error()};
  auto latest = co_await get_latest(tag, type, limit);
  if (!latest) co_return platform::Failure{latest.error()};

  // Precedence when the two answers disagree: status Busy, latest Busy, latest StorageError, then
  // status StorageError. A NotFound status does not stop the snapshot; it still ends as Complete.
  const auto& s = status.value().v;
  auto& l = latest.value().v;
  if (std::holds_alternative<StatusOutcome::Busy>(s)) co_return SnapshotOutcome{SnapshotOutcome::Busy{}};
  if (std::holds_alternative<QueryResult::Busy>(l)) co_return SnapshotOutcome{SnapshotOutcome::Busy{}};
  if (std::holds_alternative<QueryResult::StorageError>(l))
    co_return SnapshotOutcome{SnapshotOutcome::StorageError{}};
  if (std::holds_alternative<StatusOutcome::StorageError>(s)) {
    co_return SnapshotOutcome{SnapshotOutcome::StorageError{}};
  }
  // Records are narrowed only when latest holds records and the fields text resolved to a list.
  if (auto* records = std::get_if<QueryResult::Records>(&l); records != nullptr && fields.value()) {
    project_records(records->records, *fields.value());
  }
  co_return SnapshotOutcome{
      SnapshotOutcome::Complete{format_status_result(status.value(), tag, type), std::move(latest).value()}};
}

// Once storage_failure reports nothing, the outcome is read as Complete and wrapped as
// SnapshotText.
platform::Expected<std::unique_ptr<AnswerText>, service::ServiceError> KestrumService::classify_snapshot(
    platform::Expected<SnapshotOutcome> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  return std::unique_ptr<AnswerText>(
      std::make_unique<SnapshotText>(std::move(std::get<SnapshotOutcome::Complete>(outcome.value().v))));
}

}  // namespace kestrum::service
