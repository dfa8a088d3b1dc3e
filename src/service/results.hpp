#pragma once
// The outcomes each query hands to its classifier, shared by the REST handlers and the MCP
// tools. Plain values; not synchronised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/records.hpp"
#include "service/record_list.hpp"
#include "storage/folds.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::service {

using storage::BufferMetadata;

// Outcome of a record query (newest, oldest, dump, sequence, time range).
struct QueryResult {
  struct Records {
    RecordList records;
    std::uint64_t count = 0;  // what the query reports in the metadata block
    BufferMetadata metadata;
  };
  struct OutOfRange {  // nothing at or around the requested sequence
    BufferMetadata metadata;
  };
  struct NoMatches {  // nothing inside the requested time window
    BufferMetadata metadata;
  };
  struct NotFound {};  // no live buffer: answered as an empty record list
  struct Busy {};
  struct StorageError {};

  std::variant<Records, OutOfRange, NoMatches, NotFound, Busy, StorageError> v;
};

// Outcome of the changes query.
struct ChangesResult {
  struct Matches {
    RecordList records;  // change records, each with "delta"
    std::uint64_t count = 0;
    BufferMetadata metadata;
  };
  struct NotFound {};
  struct Busy {};
  struct StorageError {};

  std::variant<Matches, NotFound, Busy, StorageError> v;
};

// Outcome of one insert.
struct InsertOutcome {
  struct Inserted {
    std::uint64_t sequence = 0;
  };
  struct CapacityExceeded {
    std::string tag;
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Inserted, CapacityExceeded, Busy, StorageError> v;
};

// Outcome of one status exchange.
struct StatusOutcome {
  struct Found {
    std::variant<models::ClientStatsTotals, models::ServerStatsTotals> totals;
    BufferMetadata metadata;
  };
  struct NotFound {};
  struct Busy {};
  struct StorageError {};

  std::variant<Found, NotFound, Busy, StorageError> v;
};

// Outcome of a snapshot: the status already written as compact JSON, and the newest records (their
// text is long enough to be written piecewise).
struct SnapshotOutcome {
  struct Complete {
    std::string status;
    QueryResult latest;  // never Busy or StorageError
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Complete, Busy, StorageError> v;
};

// One record type's tag listing, in the store's order (never sorted).
struct ListTagsResult {
  struct Tags {
    std::vector<std::string> names;
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Tags, Busy, StorageError> v;
};

// The listing of both record types.
struct AllTagsResult {
  struct Tags {
    std::vector<std::string> client;
    std::vector<std::string> server;
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Tags, Busy, StorageError> v;
};

// Outcome of the overview: the rows (sorted by type, then tag) and the evicted entries, each
// already written as a JSON object.
struct OverviewOutcome {
  struct Rows {
    std::vector<std::string> rows;
    std::vector<std::string> evicted;
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Rows, Busy, StorageError> v;
};

// What an episodes walk looks for.
enum class EpisodeKind : std::uint8_t { Counter, Gauge, Session };

// Outcome of the episodes query: the kept episodes in output order, each naming the tag walk it
// came from, and whether the limit dropped any. Kept as folds, not text: an episode's JSON is several
// times its fold, and a long answer is written from them a part at a time.
struct EpisodesOutcome {
  struct Episodes {
    struct Source {
      std::string tag;
      std::string_view type;  // "client" or "server", static text
    };
    struct Kept {
      storage::EpisodeFold fold;
      std::size_t source = 0;  // index into `sources`
    };
    std::vector<Source> sources;
    std::vector<Kept> episodes;
    std::optional<std::string> field;  // the walk's field; none for a session walk
    bool truncated = false;
  };
  struct Busy {};
  struct StorageError {};

  std::variant<Episodes, Busy, StorageError> v;
};

// The arguments of one series request as the caller gave them. `after` holds each cursor split
// at its first ':' into (tag, rest).
struct SeriesArgs {
  std::string type;
  std::vector<std::string> tag;
  std::vector<std::pair<std::string, std::string>> after;
  std::vector<std::string> fields;
  std::optional<std::string> samples;
  std::optional<std::string> limit;
  std::optional<std::string> tag_contains;
  std::optional<std::string> time;
};

// Outcome of one tag's series walk: its entry as a JSON object, or why it has none.
struct SeriesTagOutcome {
  enum class Kind : std::uint8_t { Series, Missing, Busy, Failed };
  Kind kind = Kind::Failed;
  std::string entry;
};

// Outcome of one series request: every walked tag with its outcome, in walk order, and the
// requested fields; no entry while some tag failed (or a failed listing), or overload (no call
// permit, or a busy listing).
struct SeriesOutcome {
  struct Series {
    std::vector<std::string> fields;
    std::vector<std::string> tags;
    std::vector<SeriesTagOutcome> outcomes;  // one per tag
  };
  struct Failed {};
  struct Busy {};

  std::variant<Series, Failed, Busy> v;
};

// Busy if either side is busy (decided first), else failed if either side failed.
AllTagsResult combine_list_tags_results(ListTagsResult client, ListTagsResult server);

}  // namespace kestrum::service
