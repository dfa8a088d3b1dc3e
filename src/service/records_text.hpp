#pragma once
// The JSON text of a record answer (records, out of range, no matches, not found, changes) and of the
// snapshot that holds one, produced a part at a time so that a long answer never exists whole in memory
// (format_query_result and format_changes_result take it in one piece), from the records the result holds.
// Owns its result; not synchronised, one reader at a time.
#include <cstddef>
#include <string>
#include <variant>

#include "service/answer_text.hpp"
#include "service/results.hpp"

namespace kestrum::service {

class RecordsText final : public AnswerText {
 public:
  // A classified result (never Busy or StorageError).
  explicit RecordsText(QueryResult result);
  explicit RecordsText(ChangesResult result);
  // Holds a pointer into its own result.
  RecordsText(const RecordsText&) = delete;
  RecordsText& operator=(const RecordsText&) = delete;

  // Appends the next part of the text to `out`: whole records until it has grown by `budget` bytes or more (a
  // single record may overrun it). False once the text is complete.
  bool next(std::string& out, std::size_t budget) override;
  void restart() override;

 private:
  void start(const BufferMetadata* metadata, std::uint64_t count, const RecordList* records);

  std::variant<QueryResult, ChangesResult> result_;
  std::string head_;  // the text before the first record (the whole text when it
                      // has none)
  const RecordList* records_ = nullptr;
  std::size_t next_record_ = 0;
  bool head_written_ = false;
  bool done_ = false;
};

// {"latest":...,"status":...}: the newest records written piecewise as a record answer, then the
// status already written.
class SnapshotText final : public PiecewiseText {
 public:
  explicit SnapshotText(SnapshotOutcome::Complete snapshot);

 private:
  void write_element(std::string& /*out*/, std::size_t /*list*/, std::size_t /*index*/) override {}

  RecordsText latest_;
};

}  // namespace kestrum::service
