#pragma once
// What every query's exchange with a dispatcher shares: the record-type selector, the pick
// of that type's dispatcher and the DEBUG events of the outcomes. Internal to the service;
// stateless and thread-safe.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app_state.hpp"
#include "platform/log/log.hpp"
#include "service/results.hpp"
#include "storage/protocol.hpp"

namespace kestrum::service::detail {

template <typename T>
using Task = boost::asio::awaitable<T>;

// One record type's tag listing, with its DEBUG events.
Task<ListTagsResult> list_tags_dispatched(const storage::ClientDispatcher& dispatcher, const log::Span* span);
Task<ListTagsResult> list_tags_dispatched(const storage::ServerDispatcher& dispatcher, const log::Span* span);

inline constexpr std::string_view kTarget = "kestrum::service";

// Tags a fleet query keeps asked at once: each tag's actor folds its own ring, so their folds
// run side by side, while the store's request queue sees only a few of one query's requests.
inline constexpr std::size_t kTagsInFlight = 8;

// Asks every tag of `tags` in turn (`command(tag)` builds its command) with up to
// kTagsInFlight asked ahead, and gives `read(tag, reply)`'s outcome of each, in tag order.
template <typename Outcome, typename T, typename MakeCommand, typename Read>
Task<std::vector<Outcome>> ask_tags(const storage::Dispatcher<T>& dispatcher,
                                    const std::vector<std::string>& tags, MakeCommand command, Read read) {
  std::vector<Outcome> outcomes;
  outcomes.reserve(tags.size());
  std::deque<typename storage::Dispatcher<T>::Pending> asked;
  std::size_t next = 0;
  for (const auto& tag : tags) {
    while (next < tags.size() && asked.size() < kTagsInFlight) {
      storage::DispatcherCommand<T> c = command(tags[next]);
      asked.push_back(dispatcher.offer(tags[next], std::move(c)));
      ++next;
    }
    auto answer = co_await asked.front().reply();
    asked.pop_front();
    outcomes.push_back(co_await read(tag, std::move(answer)));
  }
  co_return outcomes;
}

enum class RecordType { Client, Server };

// Exactly "client" or "server"; anything else is none.
inline std::optional<RecordType> record_type(std::string_view type) {
  if (type == "client") return RecordType::Client;
  if (type == "server") return RecordType::Server;
  return std::nullopt;
}

// Runs `exchange` with the dispatcher of record type `kind` and returns what it returns (an
// awaitable, to co_await at once). `exchange` is generic over the dispatcher, so a query's
// exchange is written once for both record types; its captures are used only during the call.
template <typename Exchange>
auto with_dispatcher(const AppState& state, RecordType kind, Exchange&& exchange) {
  if (kind == RecordType::Client) return exchange(state.client_dispatcher);
  return exchange(state.server_dispatcher);
}

inline void log_tag(std::string_view message, std::string_view tag, const log::Span* span) {
  log::debug(kTarget, message, {{"tag", tag}}, span);
}

inline void log_closed(const log::Span* span) {
  log::debug(kTarget, "Dispatcher channel closed", {}, span);
}

// The name of a store answer's variant: enough to tell which unexpected answer came back
// (its payload may be a whole buffer, which a log line has no business holding).
template <typename T>
std::string_view answer_kind(const storage::DispatchResult<T>& answer) {
  static constexpr std::string_view kNames[] = {
      "Ok",        "Inserted", "NotFound", "SequenceNotFound", "CapacityExceeded", "Busy",  "Tags",
      "Evictions", "Status",   "Changes",  "WindowAggregate",  "Episodes",         "Series"};
  static_assert(std::variant_size_v<storage::DispatchResult<T>> == std::size(kNames));
  return kNames[answer.index()];
}

// An answer the command never yields: logged by its kind under `other`.
template <typename T>
void log_unexpected(std::string_view message, std::string_view tag, const storage::DispatchResult<T>& answer,
                    const log::Span* span) {
  log::debug(kTarget, message, {{"tag", tag}, {"other", log::DebugText{answer_kind(answer)}}}, span);
}

// A query's records as found, serialised for the caller; the reported count is the answer's.
template <typename Response>
QueryResult records_found(Response& resp, std::string tag) {
  const auto count = static_cast<std::uint64_t>(resp.count);
  const auto metadata = resp.metadata;
  return QueryResult{
      QueryResult::Records{serialize_records(std::move(resp.records), std::move(tag)), count, metadata}};
}

// Event texts of the answers a query meets like the others once its own are ruled out: no live
// buffer, a full queue, anything else. The texts are each query's own.
struct OtherEvents {
  std::string_view not_found;
  std::string_view busy;
  std::string_view unexpected;
};

// The outcome of those answers, checked in that order; `Result` names them NotFound, Busy and
// StorageError.
template <typename Result, typename T>
Result other_outcome(const storage::DispatchResult<T>& answer, std::string_view tag,
                     const OtherEvents& events, const log::Span* span) {
  if (std::holds_alternative<storage::result::NotFound>(answer)) {
    log_tag(events.not_found, tag, span);
    return Result{typename Result::NotFound{}};
  }
  if (std::holds_alternative<storage::result::Busy>(answer)) {
    log_tag(events.busy, tag, span);
    return Result{typename Result::Busy{}};
  }
  log_unexpected(events.unexpected, tag, answer, span);
  return Result{typename Result::StorageError{}};
}

}  // namespace kestrum::service::detail
