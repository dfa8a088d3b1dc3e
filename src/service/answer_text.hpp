#pragma once
// The JSON text of a query answer, produced a part at a time so that a long answer never exists whole in
// memory. It can be produced again from its first byte, since an MCP result carries the same text twice (as
// its text item and as its structured content). Not synchronised: one reader at a time.
#include <cstddef>
#include <string>

namespace kestrum::service {

class AnswerText {
 public:
  virtual ~AnswerText() = default;
  // Appends the next part of the text to `out`: until it has grown by `budget` bytes or more (one element
  // that cannot be split may overrun it). False once the text is complete.
  virtual bool next(std::string& out, std::size_t budget) = 0;
  // Starts the text over from its first byte.
  virtual void restart() = 0;
};

// A text known whole, for answers that are always short.
class WholeText final : public AnswerText {
 public:
  explicit WholeText(std::string text) : text_(std::move(text)) {}
  bool next(std::string& out, std::size_t budget) override;
  void restart() override { offset_ = 0; }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// The whole text of `text` from its start, in one string (tests, and answers known to be short).
std::string whole_text(AnswerText& text);

}  // namespace kestrum::service
