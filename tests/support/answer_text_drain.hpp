#pragma once
// Reads a piecewise answer text to its end for the tests of its writers, checking each part
// against the budget and the longest element.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "service/answer_text.hpp"

namespace kestrum::service::testing {

// All parts of `text` at `budget`, each at most the budget plus `longest` (its longest element);
// a part is empty only once the text is complete, and a complete text gives nothing further.
inline std::string drain(AnswerText& text, std::size_t budget, std::size_t longest) {
  std::string all;
  bool more = true;
  while (more) {
    std::string part;
    more = text.next(part, budget);
    EXPECT_LE(part.size(), budget + longest) << budget;
    EXPECT_FALSE(part.empty()) << budget;
    all += part;
  }
  std::string after;
  EXPECT_FALSE(text.next(after, budget));
  EXPECT_TRUE(after.empty());
  return all;
}

}  // namespace kestrum::service::testing
