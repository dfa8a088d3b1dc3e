#include "service/format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "models/rfc3339.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::service {
namespace {

using models::ClientStats;
using models::ServerStats;

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_timestamp(std::string& out, std::int64_t nanos) {
  out += '"';
  models::append_rfc3339(out, nanos);
  out += '"';
}

// One key of a record's JSON form. Keys are static ASCII names that need no escaping.
template <typename T>
struct KeyWriter {
  enum class Kind : std::uint8_t { Counter, Timestamp, Event, Tag, Sequence, Delta };
  std::string_view name;
  Kind kind;
  std::uint64_t T::*member = nullptr;
};

// The keys of a record type's stored JSON form plus "delta", sorted once by byte order.
template <typename T>
const std::vector<KeyWriter<T>>& key_writers() {
  static const std::vector<KeyWriter<T>> table = [] {
    using K = typename KeyWriter<T>::Kind;
    std::vector<KeyWriter<T>> t = {
        {"timestamp", K::Timestamp}, {"event", K::Event}, {"tag", K::Tag},
        {"sequence", K::Sequence},   {"delta", K::Delta}, {"uptime_ms", K::Counter, &T::uptime_ms},
    };
    for (const auto& c : models::counters_of<T>()) t.push_back({c.name, K::Counter, c.in_record});
    if constexpr (std::is_same_v<T, ClientStats>) {
      for (const auto& g : models::kClientGauges) t.push_back({g.name, K::Counter, g.in_record});
    }
    std::sort(t.begin(), t.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return t;
  }();
  return table;
}

// Appends records[first..] as JSON array elements (a comma before each but the list's first) until `out` has
// grown by `budget` bytes or more; returns the index after the last one written.
template <typename T>
std::size_t append_typed_records(std::string& out, const std::vector<models::Record<T>>& records,
                                 const RecordList& list, std::size_t first, std::size_t budget) {
  const auto& keys = key_writers<T>();
  using K = typename KeyWriter<T>::Kind;
  // Which keys each record carries, decided once for the list.
  std::vector<const KeyWriter<T>*> kept;
  kept.reserve(keys.size());
  for (const auto& k : keys) {
    if (k.kind == K::Delta && !list.has_deltas()) continue;
    if (list.projection() && !list.projection()->contains(k.name)) continue;
    kept.push_back(&k);
  }
  std::string tag;
  json::append_quoted(tag, list.tag());
  const auto& deltas = list.deltas();

  const std::size_t start = out.size();
  std::size_t i = first;
  for (; i < records.size() && out.size() - start < budget; ++i) {
    if (i != 0) out += ',';
    const auto& r = records[i];
    out += '{';
    bool first = true;
    for (const auto* k : kept) {
      if (!first) out += ',';
      first = false;
      out += '"';
      out += k->name;
      out += "\":";
      switch (k->kind) {
        case K::Counter:
          append_u64(out, r.data.*(k->member));
          break;
        case K::Timestamp:
          append_timestamp(out, r.data.timestamp);
          break;
        case K::Event:
          out += '"';
          out += models::event_kind_text(r.data.event);
          out += '"';
          break;
        case K::Tag:
          out += tag;
          break;
        case K::Sequence:
          append_u64(out, r.sequence);
          break;
        case K::Delta:
          append_u64(out, i < deltas.size() ? deltas[i] : 0);
          break;
      }
    }
    out += '}';
  }
  return i;
}

constexpr std::string_view kEmptyRecords = R"({"records":[]})";

std::string metadata_and_records(const BufferMetadata& metadata, std::uint64_t count,
                                 const RecordList* records) {
  std::string out = "{\"metadata\":";
  append_metadata_json(out, metadata, count);
  out += ",\"records\":";
  if (records != nullptr) {
    append_records_json(out, *records);
  } else {
    out += "[]";
  }
  out += '}';
  return out;
}

void append_tag_names(std::string& out, const std::vector<std::string>& names) {
  out += "{\"count\":";
  append_u64(out, names.size());
  out += ",\"tags\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    json::append_quoted(out, names[i]);
  }
  out += ']';
}

}  // namespace

void append_records_json(std::string& out, const RecordList& records) {
  out += '[';
  append_record_elements(out, records, 0, std::numeric_limits<std::size_t>::max());
  out += ']';
}

std::size_t append_record_elements(std::string& out, const RecordList& records, std::size_t first,
                                   std::size_t budget) {
  return std::visit([&](const auto& v) { return append_typed_records(out, v, records, first, budget); },
                    records.records());
}

void append_metadata_json(std::string& out, const BufferMetadata& m, std::uint64_t count) {
  out += "{\"capacity\":";
  append_u64(out, m.capacity);
  out += ",\"count\":";
  append_u64(out, count);
  out += ",\"max_sequence\":";
  append_u64(out, m.max_sequence);
  out += ",\"min_sequence\":";
  append_u64(out, m.min_sequence);
  if (m.count != 0) {
    out += ",\"newest_timestamp\":";
    append_timestamp(out, m.newest_timestamp);
    out += ",\"oldest_timestamp\":";
    append_timestamp(out, m.oldest_timestamp);
  }
  out += '}';
}

std::string metadata_json(const BufferMetadata& metadata, std::uint64_t count) {
  std::string out;
  append_metadata_json(out, metadata, count);
  return out;
}

std::string format_query_result(const QueryResult& result) {
  if (const auto* r = std::get_if<QueryResult::Records>(&result.v)) {
    if (r->records.empty()) return std::string(kEmptyRecords);
    return metadata_and_records(r->metadata, r->count, &r->records);
  }
  if (const auto* r = std::get_if<QueryResult::OutOfRange>(&result.v))
    return metadata_and_records(r->metadata, 0, nullptr);
  if (const auto* r = std::get_if<QueryResult::NoMatches>(&result.v))
    return metadata_and_records(r->metadata, 0, nullptr);
  return std::string(kEmptyRecords);
}

std::string format_changes_result(const ChangesResult& result) {
  if (const auto* m = std::get_if<ChangesResult::Matches>(&result.v)) {
    if (m->metadata.count == 0) return std::string(kEmptyRecords);
    return metadata_and_records(m->metadata, m->count, &m->records);
  }
  return std::string(kEmptyRecords);
}

std::string format_list_tags(const std::vector<std::string>& names, std::string_view type) {
  std::string out;
  append_tag_names(out, names);
  out += ",\"type\":";
  json::append_quoted(out, type);
  out += '}';
  return out;
}

std::string format_list_tags_both(const std::vector<std::string>& client,
                                  const std::vector<std::string>& server) {
  std::string out = "{\"client\":";
  append_tag_names(out, client);
  out += "},\"server\":";
  append_tag_names(out, server);
  out += "}}";
  return out;
}

std::string format_status_result(const StatusOutcome& outcome, std::string_view tag, std::string_view type) {
  const auto* found = std::get_if<StatusOutcome::Found>(&outcome.v);
  if (found == nullptr || found->metadata.count == 0) return "{}";
  // The totals with "tag" and "type" added, every key in ascending byte order.
  std::vector<std::pair<std::string_view, std::string>> members;
  members.reserve(found->totals.size() + 2);
  for (const auto& kv : found->totals) {
    if (kv.key() == "tag" || kv.key() == "type") continue;
    members.emplace_back(kv.key(), json::serialize_sorted(kv.value()));
  }
  members.emplace_back("tag", json::quote(tag));
  members.emplace_back("type", json::quote(type));
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string out = "{\"metadata\":";
  append_metadata_json(out, found->metadata, found->metadata.count);
  out += ",\"status\":{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i != 0) out += ',';
    json::append_quoted(out, members[i].first);
    out += ':';
    out += members[i].second;
  }
  out += "}}";
  return out;
}

std::string format_collect_result(const InsertOutcome& outcome) {
  std::string out = "{\"sequence\":";
  const auto* inserted = std::get_if<InsertOutcome::Inserted>(&outcome.v);
  append_u64(out, inserted != nullptr ? inserted->sequence : 0);
  out += ",\"status\":\"ok\"}";
  return out;
}

AllTagsResult combine_list_tags_results(ListTagsResult client, ListTagsResult server) {
  const auto busy = [](const ListTagsResult& r) { return std::holds_alternative<ListTagsResult::Busy>(r.v); };
  const auto failed = [](const ListTagsResult& r) {
    return std::holds_alternative<ListTagsResult::StorageError>(r.v);
  };
  if (busy(client) || busy(server)) return {AllTagsResult::Busy{}};
  if (failed(client) || failed(server)) return {AllTagsResult::StorageError{}};
  return {AllTagsResult::Tags{std::move(std::get<ListTagsResult::Tags>(client.v).names),
                              std::move(std::get<ListTagsResult::Tags>(server.v).names)}};
}

}  // namespace kestrum::service
