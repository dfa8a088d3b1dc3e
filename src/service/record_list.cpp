/*
 * Trims the records and their deltas to a length, and narrows the projection by keeping only the
 * names present in every set passed so far.
 */
#include "service/record_list.hpp"

namespace kestrum::service {

void RecordList::truncate(std::size_t n) {
  std::visit(
      [n](auto& v) {
        if (v.size() > n) v.resize(n);
      },
      records_);
  if (deltas_.size() > n) deltas_.resize(n);
}

void RecordList::project(const FieldSet& set) {
  if (!projection_) {
    projection_ = set;
    return;
  }
  FieldSet both;
  for (const auto name : projection_->names()) {
    if (set.contains(name)) both.add(name);
  }
  projection_ = std::move(both);
}

}  // namespace kestrum::service
