#pragma once
// The outcomes each query hands to its classifier, shared by the REST handlers and the MCP
// tools. Plain values; not synchronised.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "models/records.hpp"
#include "service/record_list.hpp"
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

// Outcome of a snapshot: both parts already written as compact JSON.
struct SnapshotOutcome {
  struct Complete {
    std::string status;
    std::string latest;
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

// Busy if either side is busy (decided first), else failed if either side failed.
AllTagsResult combine_list_tags_results(ListTagsResult client, ListTagsResult server);

}  // namespace kestrum::service
