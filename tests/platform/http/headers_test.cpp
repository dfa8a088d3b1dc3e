/*
 * Fixes two header helpers: which bytes a header value may hold, and the rule that header names
 * compare with ASCII case folding only.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/http/http.hpp"

namespace kestrum::http {
namespace {

TEST(VisibleHeaderValue, AllowsTabAndPrintableAsciiOnly) {
  EXPECT_TRUE(is_visible_header_value(""));
  EXPECT_TRUE(is_visible_header_value("Basic abc=\t~ !"));
  for (const char bad : {'\x00', '\x1f', '\x7f', '\x80', '\xff', '\n', '\r'}) {
    EXPECT_FALSE(is_visible_header_value(std::string("Basic a") + bad)) << static_cast<int>(bad);
  }
}

TEST(HeaderNameEqual, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(header_name_equal("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(header_name_equal("Content-Length", "Content-Lengt"));
  // These differ only in a byte above ASCII, so no wider case folding applies.
  EXPECT_FALSE(header_name_equal("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace kestrum::http
