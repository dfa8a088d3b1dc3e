#pragma once
// JSON writers of every result shape of the record queries, the tag listing, status, snapshot
// and ingest. Each returns compact JSON text with object keys in ascending byte order and
// integers written exactly. Pure functions: thread-safe.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/writer.hpp"
#include "service/results.hpp"

namespace kestrum::service {

// Writes `key` with `nanos` as RFC 3339 text (nine fraction digits, "Z").
void timestamp_member(json::Writer& w, std::string_view key, std::int64_t nanos);

// Appends the records of the list as a JSON array, each record with its keys in ascending
// order (the delta and projection of the list applied).
void append_records_json(std::string& out, const RecordList& records);
// The same records piecewise: appends the elements from index `first` (each after a comma but the list's
// first) until `out` has grown by `budget` bytes or more, and returns the index after the last record written
// (records.size() once all are).
std::size_t append_record_elements(std::string& out, const RecordList& records, std::size_t first,
                                   std::size_t budget);

// The `metadata` block over `metadata` with `count` in place of its own count. The two
// timestamps appear only when the buffer held records.
std::string metadata_json(const BufferMetadata& metadata, std::uint64_t count);
void append_metadata_json(std::string& out, const BufferMetadata& metadata, std::uint64_t count);

// A classified record result (never Busy or StorageError).
std::string format_query_result(QueryResult result);
// A classified changes result (Matches or NotFound).
std::string format_changes_result(ChangesResult result);

std::string format_list_tags(const std::vector<std::string>& names, std::string_view type);
std::string format_list_tags_both(const std::vector<std::string>& client,
                                  const std::vector<std::string>& server);

// A classified status outcome (Found or NotFound) with the tag and type as the query got them.
std::string format_status_result(const StatusOutcome& outcome, std::string_view tag, std::string_view type);

// An Inserted outcome: {"sequence":N,"status":"ok"}.
std::string format_collect_result(const InsertOutcome& outcome);

}  // namespace kestrum::service
