#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "platform/log/escape.hpp"
#include "platform/log/format.hpp"

namespace kestrum::log {
namespace {

struct EscapeCase {
  std::string input;
  std::string json;
  std::string text;
};

TEST(Escape, TableOfHostileAndOrdinaryText) {
  const EscapeCase cases[] = {
      {"plain tag-01", "plain tag-01", "plain tag-01"},
      {"a\"b\\c", "a\\\"b\\\\c", "a\"b\\\\c"},
      {"x\ny\rz\t", "x\\ny\\rz\\t", "x\\ny\\rz\\t"},
      {"\x1b[31mred", "\\u001b[31mred", "\\x1b[31mred"},
      {std::string("nul\0end", 7), "nul\\u0000end", "nul\\x00end"},
      {"\b\f\x7f", "\\b\\f\\u007f", "\\x08\\x0c\\x7f"},
      // C1 controls (U+0085 next line, U+009B CSI) are control characters too.
      {"\xc2\x85\xc2\x9b", "\\u0085\\u009b", "\\u{85}\\u{9b}"},
      // Valid multi-byte text passes unchanged.
      {"\xe2\x80\x94 caf\xc3\xa9 \xf0\x9f\x93\xa1", "\xe2\x80\x94 caf\xc3\xa9 \xf0\x9f\x93\xa1",
       "\xe2\x80\x94 caf\xc3\xa9 \xf0\x9f\x93\xa1"},
      // Bytes that are not UTF-8: stray continuation, overlong, surrogate, cut-short sequence.
      {"\x80", "\\ufffd", "\\x80"},
      {"\xc0\xaf", "\\ufffd\\ufffd", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd", "\\xed\\xa0\\x80"},
      {"ok\xe2\x80", "ok\\ufffd\\ufffd", "ok\\xe2\\x80"},
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd", "\\xf4\\x90\\x80\\x80"},
  };
  for (const auto& c : cases) {
    std::string json, text;
    append_json_escaped(json, c.input);
    append_text_escaped(text, c.input);
    EXPECT_EQ(json, c.json) << "input " << testing::PrintToString(c.input);
    EXPECT_EQ(text, c.text) << "input " << testing::PrintToString(c.input);
  }
}

// Every byte value, as a message, a field value and a span field, must leave exactly one line
// that no terminal sequence can reach into; the JSON form must still parse to the same text.
TEST(Escape, NoValueCanSplitOrForgeALine) {
  for (int b = 0; b < 256; ++b) {
    std::string hostile = "a" + std::string(1, static_cast<char>(b)) + "\n{\"level\":\"ERROR\"}\r\x1b[2Kz";
    auto span = make_span("request", {{"uri", hostile}});
    Field fields[] = {{"tag", hostile}, {"d", DebugText{hostile}}};
    Event e{std::chrono::system_clock::time_point{}, Level::Info, "kestrum", hostile, fields, span.get()};

    for (bool color : {false, true}) {
      std::string pretty;
      append_pretty_line(pretty, e, color);
      ASSERT_EQ(pretty.back(), '\n');
      pretty.pop_back();
      for (std::size_t i = 0; i < pretty.size(); ++i) {
        auto c = static_cast<unsigned char>(pretty[i]);
        bool our_escape = color && c == 0x1b && pretty.compare(i, 2, "\x1b[") == 0 &&
                          (pretty.compare(i, 4, "\x1b[0m") == 0 || pretty.compare(i, 4, "\x1b[1m") == 0 ||
                           pretty.compare(i, 4, "\x1b[2m") == 0 || pretty.compare(i, 5, "\x1b[32m") == 0);
        ASSERT_TRUE((c >= 0x20 && c != 0x7f) || our_escape) << "byte " << b << " leaked " << int(c);
      }
      EXPECT_EQ(pretty.find("\xc2\x85"), std::string::npos);
    }

    std::string json;
    append_json_line(json, e);
    ASSERT_EQ(json.find('\n'), json.size() - 1) << "byte " << b;
    boost::json::error_code ec;
    auto v = boost::json::parse(json, ec);
    ASSERT_FALSE(ec) << "byte " << b << ": " << json;
    EXPECT_EQ(v.at("level").as_string(), "INFO");
    if (b < 0x80) {
      EXPECT_EQ(v.at("fields").at("message").as_string(), hostile);
      EXPECT_EQ(v.at("fields").at("tag").as_string(), hostile);
      EXPECT_EQ(v.at("fields").at("d").as_string(), hostile);
      EXPECT_EQ(v.at("span").at("uri").as_string(), hostile);
    } else {  // a lone high byte is not UTF-8 and becomes U+FFFD
      EXPECT_EQ(v.at("fields").at("tag").as_string(), "a\xef\xbf\xbd" + hostile.substr(2));
    }
  }
}

}  // namespace
}  // namespace kestrum::log
