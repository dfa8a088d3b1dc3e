/*
 * Checks the release version, and that the full version adds a dash and seven lowercase hex
 * digits.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "build_info.hpp"

TEST(Version, IsReleaseJoinedToSevenHexDigits) {
  EXPECT_EQ(kestrum::kVersion, "1.7.2");
  EXPECT_TRUE(std::regex_match(std::string(kestrum::kFullVersion), std::regex("1\\.7\\.2-[0-9a-f]{7}")));
}
