#pragma once
// The record store's messages: the request a caller sends to a dispatcher, the command a
// dispatcher forwards to one tag's actor, the one reply every request gets, and the idle report
// an actor sends back to its dispatcher. Generic over the record type (ClientStats or
// ServerStats): each record type's store speaks only its own instance. Messages move by value
// between tasks and are owned by one task at a time; replies never share storage with a ring.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "models/records.hpp"
#include "platform/sync/oneshot.hpp"
#include "storage/folds.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::storage {

// Reply bodies.

// The records a record-returning command selected, ascending by sequence, with the ring's state
// at the moment of the answer.
template <typename T>
struct ActorResponse {
  std::vector<models::Record<T>> records;
  std::size_t count = 0;  // records.size()
  BufferMetadata metadata;

  bool operator==(const ActorResponse&) const = default;
};

// Records whose counter grew by at least the asked delta, each with that growth, ascending.
template <typename T>
struct ChangesResponse {
  std::vector<std::pair<models::Record<T>, std::uint64_t>> matches;
  std::size_t count = 0;  // matches.size()
  BufferMetadata metadata;

  bool operator==(const ChangesResponse&) const = default;
};

// The tag's window totals (counter growth summed over the non-restart intervals now held) and
// the ring's state. Totals stay typed here; they become JSON only when an answer is written.
template <typename T>
struct StatusResponse {
  typename T::Totals totals{};
  BufferMetadata metadata;

  bool operator==(const StatusResponse&) const = default;
};

// One idle eviction: the tag, the sender time of the newest record it held (0 when none) and
// the whole seconds between its last insert and its idle report.
struct EvictionRecord {
  std::string tag;
  std::int64_t last_timestamp = 0;
  std::uint64_t silence_secs = 0;

  bool operator==(const EvictionRecord&) const = default;
};

// An actor's notice that it has seen no insert for its idle time-out.
struct IdleReport {
  std::string tag;
  std::uint64_t epoch = 0;      // the life number its dispatcher gave it
  std::uint64_t processed = 0;  // inserts it has executed since it started
  std::int64_t last_timestamp = 0;
  std::uint64_t silence_secs = 0;
};

// The replies, one type per variant of DispatchResult.
namespace result {
template <typename T>
struct Ok {
  ActorResponse<T> response;
  bool operator==(const Ok&) const = default;
};
struct Inserted {
  std::uint64_t sequence = 0;
  bool operator==(const Inserted&) const = default;
};
struct NotFound {
  bool operator==(const NotFound&) const = default;
};
template <typename T>
struct SequenceNotFound {
  ActorResponse<T> response;  // no records, count 0, the ring's metadata
  bool operator==(const SequenceNotFound&) const = default;
};
struct CapacityExceeded {
  bool operator==(const CapacityExceeded&) const = default;
};
struct Busy {
  bool operator==(const Busy&) const = default;
};
struct Tags {
  std::vector<std::string> tags;  // in the tag table's order, not sorted
  bool operator==(const Tags&) const = default;
};
struct Evictions {
  std::vector<EvictionRecord> evictions;  // oldest first
  bool operator==(const Evictions&) const = default;
};
template <typename T>
struct Status {
  StatusResponse<T> response;
  bool operator==(const Status&) const = default;
};
template <typename T>
struct Changes {
  ChangesResponse<T> response;
  bool operator==(const Changes&) const = default;
};
template <typename T>
struct WindowAggregate {
  WindowAggregateResponse<T> response;
  bool operator==(const WindowAggregate&) const = default;
};
struct Episodes {
  EpisodesResponse response;
  bool operator==(const Episodes&) const = default;
};
struct Series {
  SeriesWalkResponse response;
  bool operator==(const Series&) const = default;
};
}  // namespace result

// The one reply type: exactly one per request.
template <typename T>
using DispatchResult =
    std::variant<result::Ok<T>, result::Inserted, result::NotFound, result::SequenceNotFound<T>,
                 result::CapacityExceeded, result::Busy, result::Tags, result::Evictions, result::Status<T>,
                 result::Changes<T>, result::WindowAggregate<T>, result::Episodes, result::Series>;

// The single-use channel a reply travels on; the caller keeps the receiving end.
template <typename T>
using ReplySender = typename platform::OneShot<DispatchResult<T>>::Sender;

// The commands, with their payloads. The caller validates every value before sending.
namespace command {
template <typename T>
struct Insert {
  T record;
};
struct Newest {
  std::size_t n = 0;
};
struct Oldest {
  std::size_t n = 0;
};
struct Dump {};
struct BySequence {
  std::uint64_t sequence = 0;
  std::size_t limit = 0;
  QueryDirection direction = QueryDirection::Forward;
};
struct ListTags {};
struct Evictions {};
struct Status {};
struct TimeRange {
  std::optional<std::int64_t> from;  // inclusive sender nanoseconds
  std::optional<std::int64_t> to;
  std::size_t limit = 0;
  QueryDirection direction = QueryDirection::Forward;
  std::optional<std::string> event;
};
struct FindChanges {
  std::string field;
  std::uint64_t min_delta = 0;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::size_t limit = 0;
  QueryDirection direction = QueryDirection::Forward;
};
struct WindowAggregate {
  WindowSelection selection;
  std::optional<std::string> gauge_max;
};
struct FindEpisodes {
  EpisodeWalk walk;
  WindowSelection selection;
  std::optional<EpisodeKeep> keep;  // none: every episode is answered
};
struct SeriesWalk {
  storage::SeriesWalk walk;
  std::vector<SeriesField> fields;
};
}  // namespace command

// What a caller asks of a dispatcher (thirteen kinds).
template <typename T>
using DispatcherCommand =
    std::variant<command::Insert<T>, command::Newest, command::Oldest, command::Dump, command::BySequence,
                 command::ListTags, command::Evictions, command::Status, command::TimeRange,
                 command::FindChanges, command::WindowAggregate, command::FindEpisodes, command::SeriesWalk>;

// One queued request. `tag` is not looked at for ListTags and Evictions.
template <typename T>
struct DispatcherRequest {
  std::string tag;
  DispatcherCommand<T> command;
  ReplySender<T> reply;
};

// The eleven kinds a dispatcher forwards to a tag's actor, payloads moved unchanged.
template <typename T>
using ActorCommandKind =
    std::variant<command::Insert<T>, command::Newest, command::Oldest, command::Dump, command::BySequence,
                 command::Status, command::TimeRange, command::FindChanges, command::WindowAggregate,
                 command::FindEpisodes, command::SeriesWalk>;

// A forwarded command with the caller's reply sender. No tag: an actor serves one tag.
template <typename T>
struct ActorCommand {
  ActorCommandKind<T> kind;
  ReplySender<T> reply;
};

// Debugging text used by log events: a variant's name alone, or followed by its payload in
// parentheses; structures as `Name { field: value, ... }`; texts quoted, lists in brackets.
std::string debug_text(const EvictionRecord& record);
template <typename T>
std::string debug_text(const ActorResponse<T>& response);
template <typename T>
std::string debug_text(const ChangesResponse<T>& response);
template <typename T>
std::string debug_text(const StatusResponse<T>& response);
template <typename T>
std::string debug_text(const DispatchResult<T>& result);

}  // namespace kestrum::storage
