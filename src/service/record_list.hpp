#pragma once
// The records of one answer, kept as the store returned them (plain structs, one tag) and
// written as JSON only when the answer is formatted: no JSON object per record is ever built.
// Optionally carries a per-record counter rise ("delta") and a field projection.
// Plain value; not synchronised.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/records.hpp"
#include "service/fields.hpp"

namespace kestrum::service {

class RecordList {
 public:
  using ClientRecords = std::vector<models::Record<models::ClientStats>>;
  using ServerRecords = std::vector<models::Record<models::ServerStats>>;

  RecordList() = default;
  template <typename T>
  RecordList(std::string tag, std::vector<models::Record<T>> records, std::vector<std::uint64_t> deltas = {})
      : tag_(std::move(tag)), records_(std::move(records)), deltas_(std::move(deltas)) {}

  std::size_t size() const {
    return std::visit([](const auto& v) { return v.size(); }, records_);
  }
  bool empty() const { return size() == 0; }
  const std::string& tag() const { return tag_; }
  bool has_deltas() const { return !deltas_.empty() || with_delta_key_; }
  const std::vector<std::uint64_t>& deltas() const { return deltas_; }
  const std::optional<FieldSet>& projection() const { return projection_; }
  const std::variant<ClientRecords, ServerRecords>& records() const { return records_; }

  // Keeps the first `n` records (all of them when there are fewer).
  void truncate(std::size_t n);
  // Restricts every record to the keys of `set` (further projections narrow it again).
  void project(const FieldSet& set);
  // Marks every record as carrying "delta" even while the list is empty (change records).
  void mark_change_records() { with_delta_key_ = true; }

 private:
  std::string tag_;
  std::variant<ClientRecords, ServerRecords> records_;
  std::vector<std::uint64_t> deltas_;
  std::optional<FieldSet> projection_;
  bool with_delta_key_ = false;
};

// The store's records of one tag, ascending, taken over without copying.
template <typename T>
RecordList serialize_records(std::vector<models::Record<T>> records, std::string tag) {
  return RecordList(std::move(tag), std::move(records));
}

// The store's (record, rise) pairs of a changes answer; each record is written with "delta".
template <typename T>
RecordList serialize_change_records(std::vector<std::pair<models::Record<T>, std::uint64_t>> matches,
                                    std::string tag) {
  std::vector<models::Record<T>> records;
  std::vector<std::uint64_t> deltas;
  records.reserve(matches.size());
  deltas.reserve(matches.size());
  for (auto& [record, delta] : matches) {
    records.push_back(record);
    deltas.push_back(delta);
  }
  RecordList list(std::move(tag), std::move(records), std::move(deltas));
  list.mark_change_records();
  return list;
}

// Restricts every record of the list to the keys of the set.
inline void project_records(RecordList& records, const FieldSet& set) {
  records.project(set);
}

}  // namespace kestrum::service
