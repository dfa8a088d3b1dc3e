/*
 * WholeText hands out its string in budget-sized slices from a moving offset. PiecewiseText walks
 * its pieces with a piece index and an element index, writing texts whole, list elements one per
 * turn with commas between, and nested answers with whatever budget is left. restart() resets both
 * indices and every nested answer; whole_text drains a text in 1 MiB requests.
 */
#include "service/answer_text.hpp"

#include <algorithm>

namespace kestrum::service {

// For a 10-byte text and budget 4 the parts are 4, 4 and 2 bytes, returning true, true, false; an
// empty text returns false at once.
bool WholeText::next(std::string& out, std::size_t budget) {
  const std::size_t n = std::min(budget, text_.size() - offset_);
  out.append(text_, offset_, n);
  offset_ += n;
  return offset_ < text_.size();
}

void PiecewiseText::add_text(std::string text) {
  if (pieces_.empty() || pieces_.back().kind != Piece::Kind::Text) {
    pieces_.push_back(Piece{Piece::Kind::Text, std::move(text), 0, 0, nullptr});
  } else {
    pieces_.back().text += text;
  }
}

void PiecewiseText::add_list(std::size_t count) {
  pieces_.push_back(Piece{Piece::Kind::List, {}, count, lists_++, nullptr});
}

void PiecewiseText::add_answer(AnswerText& answer) {
  pieces_.push_back(Piece{Piece::Kind::Answer, {}, 0, 0, &answer});
}

bool PiecewiseText::next(std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  while (piece_ < pieces_.size()) {
    Piece& p = pieces_[piece_];
    // A finished list is passed before the budget is looked at, so a part never stops just ahead of the
    // closing text and the last part is never empty.
    if (p.kind == Piece::Kind::List && element_ == p.count) {
      ++piece_;
      element_ = 0;
      continue;
    }
    const std::size_t written = out.size() - start;
    // The budget is checked only between pieces and elements, so the single one written after this
    // check may overrun it.
    if (written >= budget) return true;
    switch (p.kind) {
      case Piece::Kind::Text:
        out += p.text;
        ++piece_;
        break;
      case Piece::Kind::List:
        if (element_ != 0) out += ',';
        write_element(out, p.list, element_++);
        break;
      case Piece::Kind::Answer:
        // The piece is left only once the nested answer reports it complete; otherwise the next
        // turn reaches the budget check.
        if (!p.answer->next(out, budget - written)) ++piece_;
        break;
    }
  }
  return false;
}

void PiecewiseText::restart() {
  for (auto& p : pieces_) {
    if (p.kind == Piece::Kind::Answer) p.answer->restart();
  }
  piece_ = 0;
  element_ = 0;
}

std::string whole_text(AnswerText& text) {
  text.restart();
  std::string out;
  while (text.next(out, std::size_t{1} << 20)) {
  }
  return out;
}

}  // namespace kestrum::service
