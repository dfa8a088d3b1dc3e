// Record ingest: parse one payload and insert it into the store of its record type.
#include "models/ingest.hpp"

#include <fmt/format.h>

#include "app_state.hpp"
#include "service/exchange.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

namespace r = storage::result;
using detail::log_tag;

// Sends one Insert with its own copy of the record. It then maps the dispatcher's answer to an
// outcome, checking Inserted, CapacityExceeded, Busy and NotFound in that order, and treats every
// other answer as StorageError.
template <typename T>
Task<InsertOutcome> insert_record(const storage::Dispatcher<T>& dispatcher, std::string tag, T record,
                                  const log::Span* span) {
  // The store gets a copy of the tag: the events and the refusal still name it afterwards.
  auto answer = co_await dispatcher.send(tag, storage::command::Insert<T>{record});
  // An empty answer means no reply came back. It is logged as closed and reported as StorageError.
  if (!answer) {
    detail::log_closed(span);
    co_return InsertOutcome{InsertOutcome::StorageError{}};
  }
  if (auto* inserted = std::get_if<r::Inserted>(&*answer)) {
    log::debug(detail::kTarget, "Record inserted successfully",
               {{"tag", tag}, {"sequence", inserted->sequence}}, span);
    co_return InsertOutcome{InsertOutcome::Inserted{inserted->sequence}};
  }
  if (std::holds_alternative<r::CapacityExceeded>(*answer)) {
    log_tag("Rejecting insert: dispatcher at capacity", tag, span);
    // The tag is moved only here, after its last use in the log event.
    co_return InsertOutcome{InsertOutcome::CapacityExceeded{std::move(tag)}};
  }
  if (std::holds_alternative<r::Busy>(*answer)) {
    log_tag("Insert rejected: server overloaded", tag, span);
    co_return InsertOutcome{InsertOutcome::Busy{}};
  }
  if (std::holds_alternative<r::NotFound>(*answer)) {
    // NotFound should not occur on insert, so it is reported as a storage failure.
    log_tag("Unexpected NotFound on insert", tag, span);
    co_return InsertOutcome{InsertOutcome::StorageError{}};
  }
  // Any remaining answer kind is logged with its name and mapped to StorageError.
  KESTRUM_LOG(log::Level::Debug, detail::kTarget,
              fmt::format("Unexpected dispatcher response on insert: {}", detail::answer_kind(*answer)),
              {{"tag", tag}}, span);
  co_return InsertOutcome{InsertOutcome::StorageError{}};
}

}  // namespace

// A payload that fails to parse returns the parser's error text, which classify_collect turns into
// InvalidRequest. A parsed payload goes to the client or server dispatcher according to its record
// type.
Task<platform::Expected<InsertOutcome>> KestrumService::collect(std::string_view payload) const {
  auto parsed = models::parse_sondrel_payload(payload);
  if (!parsed) co_return platform::Failure{parsed.error()};
  auto& value = parsed.value().value;
  if (auto* client = std::get_if<models::ParsedPayload::Client>(&value)) {
    co_return co_await insert_record(state_->client_dispatcher, std::move(client->tag), client->record,
                                     span_.get());
  }
  auto& server = std::get<models::ParsedPayload::Server>(value);
  co_return co_await insert_record(state_->server_dispatcher, std::move(server.tag), server.record,
                                   span_.get());
}

platform::Expected<InsertOutcome, service::ServiceError> KestrumService::classify_collect(
    platform::Expected<InsertOutcome> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  auto& v = outcome.value().v;
  // Checked first because storage_failure only handles Busy and StorageError. A full tag table
  // gets its own message along with the retry-after delay.
  if (auto* full = std::get_if<InsertOutcome::CapacityExceeded>(&v)) {
    return ServiceError::overloaded(
        fmt::format("storage full for tag '{}': maximum concurrent tags reached", full->tag),
        state_->retry_after_secs);
  }
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  // Any outcome that is neither CapacityExceeded, Busy nor StorageError passes through unchanged.
  return std::move(outcome).value();
}

}  // namespace kestrum::service
