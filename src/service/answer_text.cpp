#include "service/answer_text.hpp"

#include <algorithm>

namespace kestrum::service {

bool WholeText::next(std::string& out, std::size_t budget) {
  const std::size_t n = std::min(budget, text_.size() - offset_);
  out.append(text_, offset_, n);
  offset_ += n;
  return offset_ < text_.size();
}

std::string whole_text(AnswerText& text) {
  text.restart();
  std::string out;
  while (text.next(out, std::size_t{1} << 20)) {
  }
  return out;
}

}  // namespace kestrum::service
