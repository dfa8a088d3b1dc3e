#pragma once
// A text produced a part at a time, so that a long text never exists whole in memory: the HTTP
// layer sends one as a body, the query service's answers are ones. Not synchronised: one reader
// at a time.
#include <cstddef>
#include <string>

namespace kestrum::text {

class TextSource {
 public:
  virtual ~TextSource() = default;
  // Appends the next part of the text to `out`: until it has grown by `budget` bytes or more (one
  // element that cannot be split may overrun it). False once the text is complete.
  virtual bool next(std::string& out, std::size_t budget) = 0;
};

}  // namespace kestrum::text
