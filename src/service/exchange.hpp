#pragma once
// What every query's exchange with a dispatcher shares: the record-type selector and the DEBUG
// events of the outcomes. Internal to the service; stateless and thread-safe.
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "storage/protocol.hpp"

namespace kestrum::service::detail {

inline constexpr std::string_view kTarget = "kestrum::service";

enum class RecordType { Client, Server };

// Exactly "client" or "server"; anything else is none.
inline std::optional<RecordType> record_type(std::string_view type) {
  if (type == "client") return RecordType::Client;
  if (type == "server") return RecordType::Server;
  return std::nullopt;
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

}  // namespace kestrum::service::detail
