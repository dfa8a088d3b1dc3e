/*
 * Turns record lists, buffer metadata, tag listings, status and ingest outcomes into compact JSON
 * text through json::Writer, with keys written in ascending order. Record lists go through a
 * per-type RecordListWriter that applies the list's tag, deltas and field projection. They are
 * written either whole or in budgeted runs of elements. The whole query and changes answers are
 * produced by draining the same RecordsText that streams them.
 */
#include "service/format.hpp"

#include <array>
#include <limits>

#include "models/record_json.hpp"
#include "models/rfc3339.hpp"
#include "platform/json/writer.hpp"
#include "service/records_text.hpp"

namespace kestrum::service {
namespace {

// The count parameter stands in for m.count in the output. The timestamps still depend on the
// buffer's own m.count, so a zero count parameter keeps them whenever the buffer held records.
void write_metadata(json::Writer& w, const BufferMetadata& m, std::uint64_t count) {
  w.begin_object();
  w.member("capacity", m.capacity).member("count", count);
  w.member("max_sequence", m.max_sequence).member("min_sequence", m.min_sequence);
  if (m.count != 0) {
    timestamp_member(w, "newest_timestamp", m.newest_timestamp);
    timestamp_member(w, "oldest_timestamp", m.oldest_timestamp);
  }
  w.end_object();
}

// The writer of one list's records: its tag, its delta and its projection applied.
template <typename T>
models::RecordListWriter<T> list_writer(const RecordList& list) {
  // The filter captures the list's projection by reference, so the returned writer must not
  // outlive the list. With no projection, keep stays empty.
  const auto& projection = list.projection();
  std::function<bool(std::string_view)> keep;
  if (projection) keep = [&projection](std::string_view name) { return projection->contains(name); };
  return models::RecordListWriter<T>(list.tag(), list.has_deltas(), keep);
}

template <typename T>
void write_typed_records(json::Writer& w, const std::vector<models::Record<T>>& records,
                         const RecordList& list) {
  const auto writer = list_writer<T>(list);
  const auto& deltas = list.deltas();
  w.begin_array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A record whose index lies past the end of the deltas gets a delta of 0.
    writer.write(w, records[i].data, records[i].sequence, i < deltas.size() ? deltas[i] : 0);
  }
  w.end_array();
}

void write_records(json::Writer& w, const RecordList& records) {
  std::visit([&](const auto& v) { write_typed_records(w, v, records); }, records.records());
}

// The array's elements from `first` on, each a value of its own at the writer's top level, so the
// commas between them are placed here.
template <typename T>
std::size_t append_typed_elements(std::string& out, const std::vector<models::Record<T>>& records,
                                  const RecordList& list, std::size_t first, std::size_t budget) {
  const auto writer = list_writer<T>(list);
  const auto& deltas = list.deltas();
  // The budget counts bytes added since entry and is checked before each record, so the last
  // record may overshoot. For example, with a budget of 100 and 60-byte records, two are written:
  // the check passes at 0 and at 60, then stops at 120.
  const std::size_t start = out.size();
  json::Writer w(out);
  std::size_t i = first;
  for (; i < records.size() && out.size() - start < budget; ++i) {
    // The comma depends on the absolute index, so a run resumed at first > 0 starts with a comma.
    if (i != 0) out += ',';
    writer.write(w, records[i].data, records[i].sequence, i < deltas.size() ? deltas[i] : 0);
  }
  return i;
}

// The whole text of a record answer: its streamed form taken in one piece, so the two cannot differ.
template <typename Result>
std::string whole_records_text(Result result) {
  // Each call to next appends up to an unlimited budget. The loop ends when next returns false.
  RecordsText text(std::move(result));
  std::string out;
  while (text.next(out, std::numeric_limits<std::size_t>::max())) {
  }
  return out;
}

// {"count":N,"tags":[...] with the object left open for the caller's further keys.
void begin_tag_names(json::Writer& w, const std::vector<std::string>& names) {
  // Left open so callers can add "type" or close it as a nested object.
  w.begin_object().member("count", names.size()).key("tags").begin_array();
  for (const auto& name : names) w.value(name);
  w.end_array();
}

}  // namespace

// RFC 3339 text needs no escaping: quoted in place instead of allocating.
void timestamp_member(json::Writer& w, std::string_view key, std::int64_t nanos) {
  // Two extra bytes hold the quotes around the fixed-length RFC 3339 text. raw writes them
  // unescaped.
  std::array<char, models::kRfc3339Length + 2> text;
  text.front() = '"';
  models::format_rfc3339(text.data() + 1, nanos);
  text.back() = '"';
  w.key(key).raw(std::string_view(text.data(), text.size()));
}

void append_records_json(std::string& out, const RecordList& records) {
  json::Writer w(out);
  write_records(w, records);
}

std::size_t append_record_elements(std::string& out, const RecordList& records, std::size_t first,
                                   std::size_t budget) {
  // Dispatches on the record type the list holds.
  return std::visit([&](const auto& v) { return append_typed_elements(out, v, records, first, budget); },
                    records.records());
}

void append_metadata_json(std::string& out, const BufferMetadata& m, std::uint64_t count) {
  json::Writer w(out);
  write_metadata(w, m, count);
}

std::string metadata_json(const BufferMetadata& metadata, std::uint64_t count) {
  std::string out;
  append_metadata_json(out, metadata, count);
  return out;
}

std::string format_query_result(QueryResult result) {
  return whole_records_text(std::move(result));
}

std::string format_changes_result(ChangesResult result) {
  return whole_records_text(std::move(result));
}

std::string format_list_tags(const std::vector<std::string>& names, std::string_view type) {
  std::string out;
  json::Writer w(out);
  begin_tag_names(w, names);
  w.member("type", type).end_object();
  return out;
}

std::string format_list_tags_both(const std::vector<std::string>& client,
                                  const std::vector<std::string>& server) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("client");
  begin_tag_names(w, client);
  w.end_object().key("server");
  begin_tag_names(w, server);
  w.end_object().end_object();
  return out;
}

std::string format_status_result(const StatusOutcome& outcome, std::string_view tag, std::string_view type) {
  const auto* found = std::get_if<StatusOutcome::Found>(&outcome.v);
  // A Found buffer with no records answers {}, the same as NotFound.
  if (found == nullptr || found->metadata.count == 0) return "{}";
  std::string out;
  json::Writer w(out);
  w.begin_object().key("metadata");
  write_metadata(w, found->metadata, found->metadata.count);
  w.key("status");
  // The totals with "tag" and "type" merged in among the counters.
  const std::array<models::TextMember, 2> names{{{"tag", tag}, {"type", type}}};
  std::visit([&](const auto& totals) { models::write_totals_json(w, totals, names); }, found->totals);
  w.end_object();
  return out;
}

std::string format_collect_result(const InsertOutcome& outcome) {
  const auto* inserted = std::get_if<InsertOutcome::Inserted>(&outcome.v);
  std::string out;
  out.reserve(48);  // the longest answer (a 20-digit sequence) in one allocation
  json::Writer w(out);
  // Any outcome other than Inserted writes sequence 0.
  w.begin_object().member("sequence", inserted != nullptr ? inserted->sequence : 0).member("status", "ok");
  w.end_object();
  return out;
}

AllTagsResult combine_list_tags_results(ListTagsResult client, ListTagsResult server) {
  const auto busy = [](const ListTagsResult& r) { return std::holds_alternative<ListTagsResult::Busy>(r.v); };
  const auto failed = [](const ListTagsResult& r) {
    return std::holds_alternative<ListTagsResult::StorageError>(r.v);
  };
  // Busy on either side wins over a storage error on the other side.
  if (busy(client) || busy(server)) return {AllTagsResult::Busy{}};
  if (failed(client) || failed(server)) return {AllTagsResult::StorageError{}};
  // This is reached only when neither side is Busy or StorageError. std::get throws
  // bad_variant_access if a side holds some other alternative.
  return {AllTagsResult::Tags{std::move(std::get<ListTagsResult::Tags>(client.v).names),
                              std::move(std::get<ListTagsResult::Tags>(server.v).names)}};
}

}  // namespace kestrum::service
