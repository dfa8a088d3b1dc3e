#include "platform/json/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrum::json {
namespace {

TEST(Escape, QuotesAndEscapesAsJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"/", R"("/")"},
      // Valid UTF-8 passes through untouched: e-acute, a three-byte and a four-byte character.
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x88\x92", "\"\xe2\x88\x92\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Invalid bytes never reach the output as such.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xe2\x88", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Escape, AppendsToExistingBuffer) {
  std::string out = "x=";
  append_quoted(out, "\"");
  EXPECT_EQ(out, R"(x="\"")");
}

// A text escaped in parts gives the bytes of the whole text escaped, wherever it is cut: a UTF-8
// sequence cut in two is neither replaced nor passed through broken.
TEST(Escape, PartsEscapeLikeTheWholeWhereverTheyAreCut) {
  const std::string texts[] = {
      "plain \"quoted\" back\\slash\n\x01",
      "caf\xc3\xa9 \xe2\x88\x92 \xf0\x9f\x98\x80",
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
      // Invalid and unfinished sequences, also at the very end.
      // NOLINTBEGIN(bugprone-suspicious-missing-comma): one text in two literals
      "a\xff"
      "b\xc0\x80\xed\xa0\x80\xe2\x88",
      // NOLINTEND(bugprone-suspicious-missing-comma)
      "\xe2\x88"
      "x\xf0\x9f\x98",
      "\x80\xbf\xc3",
  };
  for (const std::string& text : texts) {
    const std::string whole = quote(text);
    // Every single cut, then every part one byte long.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      std::string out = "\"";
      PartEscaper parts;
      parts.append(out, std::string_view(text).substr(0, cut));
      parts.append(out, std::string_view(text).substr(cut));
      parts.finish(out);
      EXPECT_EQ(out + '"', whole) << text << " cut at " << cut;
    }
    std::string out = "\"";
    PartEscaper bytes;
    for (char c : text) bytes.append(out, std::string_view(&c, 1));
    bytes.finish(out);
    EXPECT_EQ(out + '"', whole) << text << " byte by byte";
  }
}

}  // namespace
}  // namespace kestrum::json
