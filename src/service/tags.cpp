// Listing of the live tags of one or both record types, in the store's own order.
#include <fmt/format.h>

#include "app_state.hpp"
#include "service/exchange.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::service {
namespace {

namespace r = storage::result;

// Sends ListTags with an empty tag, since the listing names none. A closed channel gives
// StorageError, Tags moves its names out, Busy stays Busy, and any other answer, NotFound
// included, is logged by its kind and becomes StorageError.
template <typename T>
Task<ListTagsResult> list_tags_of(const storage::Dispatcher<T>& dispatcher, const log::Span* span) {
  auto answer = co_await dispatcher.send(std::string(), storage::command::ListTags{});
  if (!answer) {
    detail::log_closed(span);
    co_return ListTagsResult{ListTagsResult::StorageError{}};
  }
  if (auto* tags = std::get_if<r::Tags>(&*answer)) {
    // Logged for every listing, whoever asked.
    log::debug(detail::kTarget, "GET /tags succeeded", {{"count", tags->tags.size()}}, span);
    co_return ListTagsResult{ListTagsResult::Tags{std::move(tags->tags)}};
  }
  if (std::holds_alternative<r::Busy>(*answer)) {
    log::debug(detail::kTarget, "List tags rejected: server overloaded", {}, span);
    co_return ListTagsResult{ListTagsResult::Busy{}};
  }
  KESTRUM_LOG(log::Level::Debug, detail::kTarget,
              fmt::format("Unexpected dispatcher result for list_tags: {}", detail::answer_kind(*answer)), {},
              span);
  co_return ListTagsResult{ListTagsResult::StorageError{}};
}

}  // namespace

namespace detail {
// Plain overloads for the two dispatcher types; each forwards to the template.
Task<ListTagsResult> list_tags_dispatched(const storage::ClientDispatcher& dispatcher,
                                          const log::Span* span) {
  return list_tags_of(dispatcher, span);
}
Task<ListTagsResult> list_tags_dispatched(const storage::ServerDispatcher& dispatcher,
                                          const log::Span* span) {
  return list_tags_of(dispatcher, span);
}
}  // namespace detail

// Refuses an unknown type before dispatching to the matching store.
Task<platform::Expected<ListTagsResult>> KestrumService::list_tags(std::string_view type) const {
  const auto kind = detail::record_type(type);
  if (!kind) co_return platform::Failure{invalid_type_message(type)};
  co_return co_await detail::with_dispatcher(*state_, *kind, [&](const auto& dispatcher) {
    return detail::list_tags_dispatched(dispatcher, span_.get());
  });
}

// Asks the client store, then the server store, one after the other; both are always asked,
// whatever the first answers, and combine_list_tags_results merges the two results.
Task<AllTagsResult> KestrumService::list_all_tags() const {
  auto client = co_await detail::list_tags_dispatched(state_->client_dispatcher, span_.get());
  auto server = co_await detail::list_tags_dispatched(state_->server_dispatcher, span_.get());
  co_return combine_list_tags_results(std::move(client), std::move(server));
}

platform::Expected<std::vector<std::string>, service::ServiceError> KestrumService::classify_list_tags(
    platform::Expected<ListTagsResult> outcome) const {
  if (!outcome) return ServiceError::invalid_request(outcome.error());
  if (auto failure = storage_failure(outcome.value())) return std::move(*failure);
  // Reached only after storage_failure reports nothing; the outcome is then read as Tags.
  return std::move(std::get<ListTagsResult::Tags>(outcome.value().v).names);
}

platform::Expected<AllTagsResult::Tags, service::ServiceError> KestrumService::classify_list_tags_both(
    AllTagsResult outcome) const {
  if (auto failure = storage_failure(outcome)) return std::move(*failure);
  // As above, the combined outcome is read as Tags once no failure is reported.
  return std::move(std::get<AllTagsResult::Tags>(outcome.v));
}

}  // namespace kestrum::service
