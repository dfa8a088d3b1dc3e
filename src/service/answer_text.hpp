#pragma once
// The JSON text of a query answer, produced a part at a time so that a long answer never exists whole in
// memory. It can be produced again from its first byte, since an MCP result carries the same text twice (as
// its text item and as its structured content). Not synchronised: one reader at a time.
#include <cstddef>
#include <string>
#include <vector>

#include "platform/text/text_source.hpp"

namespace kestrum::service {

class AnswerText : public text::TextSource {
 public:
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

// An answer laid out as a sequence of pieces: literal texts, lists whose elements are written one at a time
// (comma-separated) from the data the answer holds, and nested answers. A subclass adds its pieces when it is
// made and writes a list element when asked. Each part ends on a piece or element boundary, so only one
// element (or a nested answer's own element) can overrun the budget; the last part always ends with text,
// never with an empty part.
class PiecewiseText : public AnswerText {
 public:
  PiecewiseText() = default;
  // Subclasses hand out pointers into themselves.
  PiecewiseText(const PiecewiseText&) = delete;
  PiecewiseText& operator=(const PiecewiseText&) = delete;

  bool next(std::string& out, std::size_t budget) final;
  void restart() final;

 protected:
  // Adjacent texts are joined into one piece.
  void add_text(std::string text);
  // A list of `count` elements, each written by write_element(out, list, index), `list` numbering the
  // lists from 0 in the order they were added.
  void add_list(std::size_t count);
  // An answer written in place, in parts of its own; it must live as long as this one.
  void add_answer(AnswerText& answer);

  virtual void write_element(std::string& out, std::size_t list, std::size_t index) = 0;

 private:
  struct Piece {
    enum class Kind : unsigned char { Text, List, Answer };
    Kind kind = Kind::Text;
    std::string text;
    std::size_t count = 0;  // List: its elements
    std::size_t list = 0;   // List: its number
    AnswerText* answer = nullptr;
  };
  std::vector<Piece> pieces_;
  std::size_t lists_ = 0;
  std::size_t piece_ = 0;    // the piece being written
  std::size_t element_ = 0;  // the next element of a List piece
};

// The whole text of `text` from its start, in one string (tests, and answers known to be short).
std::string whole_text(AnswerText& text);

}  // namespace kestrum::service
