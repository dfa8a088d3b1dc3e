/*
 * Builds a record answer's JSON from the result it owns. Each constructor picks the variant case
 * and calls start, which fixes the head text and, when there are records to stream, the list
 * pointer. next then writes the head, then whole records across calls, then the closing "]}".
 * restart rewinds so that the same text can be written again.
 */
#include "service/records_text.hpp"

#include "service/format.hpp"

namespace kestrum::service {

namespace {
constexpr std::string_view kEmptyRecords = R"({"records":[]})";
}  // namespace

RecordsText::RecordsText(QueryResult result) : result_(std::move(result)) {
  const auto& v = std::get<QueryResult>(result_).v;
  // A Records case with an empty list matches none of the later branches, so it falls to the else
  // branch and is written as the bare empty list, just as NotFound is.
  if (const auto* r = std::get_if<QueryResult::Records>(&v); r != nullptr && !r->records.empty()) {
    start(&r->metadata, r->count, &r->records);
  } else if (const auto* o = std::get_if<QueryResult::OutOfRange>(&v)) {
    start(&o->metadata, 0, nullptr);
  } else if (const auto* n = std::get_if<QueryResult::NoMatches>(&v)) {
    start(&n->metadata, 0, nullptr);
  } else {
    start(nullptr, 0, nullptr);
  }
}

RecordsText::RecordsText(ChangesResult result) : result_(std::move(result)) {
  const auto* m = std::get_if<ChangesResult::Matches>(&std::get<ChangesResult>(result_).v);
  // A zero count in the metadata gives the bare empty list. A nonzero count with no records still
  // writes the metadata, followed by an empty records array.
  if (m != nullptr && m->metadata.count != 0) {
    start(&m->metadata, m->count, m->records.empty() ? nullptr : &m->records);
  } else {
    start(nullptr, 0, nullptr);
  }
}

void RecordsText::start(const BufferMetadata* metadata, std::uint64_t count, const RecordList* records) {
  if (metadata == nullptr) {
    head_ = kEmptyRecords;
    return;
  }
  head_ = "{\"metadata\":";
  append_metadata_json(head_, *metadata, count);
  if (records == nullptr) {
    head_ += ",\"records\":[]}";
    return;
  }
  head_ += ",\"records\":[";
  records_ = records;
}

// The budget counts every byte appended by this call, the head included. So a budget smaller than
// the head writes only the head and returns true while records remain. The last record breaks the
// loop so that the closing brackets follow at once.
bool RecordsText::next(std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  if (!head_written_) {
    out += head_;
    head_written_ = true;
  }
  while (records_ != nullptr && !done_) {
    const std::size_t written = out.size() - start;
    if (written >= budget) return true;
    next_record_ = append_record_elements(out, *records_, next_record_, budget - written);
    if (next_record_ == records_->size()) break;
  }
  // Head-only texts already end in their brackets. done_ makes every later call append nothing and
  // return false.
  if (!done_ && records_ != nullptr) out += "]}";
  done_ = true;
  return false;
}

// head_ and records_ are kept, so the next pass rebuilds nothing.
void RecordsText::restart() {
  next_record_ = 0;
  head_written_ = false;
  done_ = false;
}

// The status is already JSON, so it is appended verbatim after the records text.
SnapshotText::SnapshotText(SnapshotOutcome::Complete snapshot) : latest_(std::move(snapshot.latest)) {
  add_text("{\"latest\":");
  add_answer(latest_);
  add_text(",\"status\":");
  add_text(snapshot.status);
  add_text("}");
}

}  // namespace kestrum::service
