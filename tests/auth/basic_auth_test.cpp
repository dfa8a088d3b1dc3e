/*
 * Tests validate_basic_auth against the user "quarrow" and a configured secret, and
 * constant_time_equal. The cases show the header rules: the scheme matches "Basic" in any case
 * followed by a space, surrounding white space is trimmed, the Base64 uses the standard alphabet
 * with full or no padding and zero unused bits, and the decoded text splits at its first colon.
 * Failures past the scheme log one DEBUG event naming the reason; a wrong scheme logs nothing.
 */
#include "auth/basic_auth.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace kestrum::auth {
namespace {

// Encodes with libsodium in the given variant; the buffer comes from sodium_base64_ENCODED_LEN,
// which includes the NUL cut below.
std::string b64(std::string_view bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string b64_unpadded(std::string_view bytes) {
  return b64(bytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

// The three reasons a header with a valid scheme can fail with; a wrong or missing scheme logs
// nothing.
constexpr std::string_view kMismatch = "Auth failed: credentials mismatch";
constexpr std::string_view kBadBase64 = "Auth failed: invalid base64 in Authorization header";
constexpr std::string_view kNoColon = "Auth failed: missing colon in credentials";

struct Case {
  const char* name;
  std::string header;
  std::string secret;  // the configured secret; user is always "quarrow"
  bool accepted;
  std::string_view event;  // the one event logged, empty for none
};

TEST(ValidateBasicAuth, AcceptsExactlyTheRightCredentialsAndSaysWhyOthersFail) {
  // "quarrow:pw" is 10 bytes: its Base64 needs two '=' of padding.
  const std::string creds = b64("quarrow:pw");
  ASSERT_EQ(creds, "cXVhcnJvdzpwdw==");
  // Rows pair each header with the one event it should log: bad Base64 for wrong padding, set
  // unused bits, inner white space or a stray character; no colon for empty decoded text; mismatch
  // for a wrong user or secret, compared in full and case-sensitively.
  const std::vector<Case> cases = {
      {"canonical", "Basic " + creds, "pw", true, ""},
      {"scheme lower case", "basic " + creds, "pw", true, ""},
      {"scheme upper case", "BASIC " + creds, "pw", true, ""},
      {"scheme mixed case", "bAsIc " + creds, "pw", true, ""},
      {"two spaces, trimmed", "Basic  " + creds, "pw", true, ""},
      {"trailing white space trimmed", "Basic " + creds + " \t", "pw", true, ""},
      {"padding left out entirely", "Basic " + b64_unpadded("quarrow:pw"), "pw", true, ""},
      {"one '=' where two are needed", "Basic cXVhcnJvdzpwdw=", "pw", false, kBadBase64},
      {"surplus padding", "Basic cXVhcnJvdzpwdw===", "pw", false, kBadBase64},
      {"padding on data that needs none", "Basic " + b64("quarrow:pw1") + "====", "pw1", false, kBadBase64},
      {"non-zero unused bits", "Basic cXVhcnJvdzpwdx==", "pw", false, kBadBase64},
      {"non-zero unused bits unpadded", "Basic cXVhcnJvdzpwdx", "pw", false, kBadBase64},
      {"white space inside the text", "Basic cXVhcnJv dzpwdw==", "pw", false, kBadBase64},
      {"lone trailing character", "Basic cXVhcnJvdzpwdw==Q", "pw", false, kBadBase64},
      {"scheme followed by TAB", "Basic\t" + creds, "pw", false, ""},
      {"scheme alone", "Basic", "pw", false, ""},
      {"other scheme", "Bearer " + creds, "pw", false, ""},
      {"scheme with a sixth letter", "Basics " + creds, "pw", false, ""},
      {"nothing after the space decodes to no bytes", "Basic ", "pw", false, kNoColon},
      {"no colon", "Basic " + b64("quarrowpw"), "pw", false, kNoColon},
      {"wrong secret", "Basic " + b64("quarrow:pW"), "pw", false, kMismatch},
      {"secret is a prefix", "Basic " + b64("quarrow:p"), "pw", false, kMismatch},
      {"capitalised user", "Basic " + b64("Quarrow:pw"), "pw", false, kMismatch},
      {"other user", "Basic " + b64("sondrel:pw"), "pw", false, kMismatch},
      {"secret holding colons", "Basic " + b64("quarrow:a:b:"), "a:b:", true, ""},
      {"secret cut at a later colon", "Basic " + b64("quarrow:a:b"), "a", false, kMismatch},
      {"empty secret configured", "Basic " + b64("quarrow:"), "", true, ""},
      {"empty secret configured, one given", "Basic " + b64("quarrow:x"), "", false, kMismatch},
      {"invalid UTF-8 read as U+FFFD", "Basic " + b64("quarrow:\xFF"), "\xEF\xBF\xBD", true, ""},
  };
  // A new capture per row means messages hold only that row's events.
  for (const auto& c : cases) {
    testing::LogCapture capture;
    EXPECT_EQ(validate_basic_auth(c.header, "quarrow", c.secret), c.accepted) << c.name;
    const auto messages = capture.messages();
    // An empty event means the row must log nothing at all.
    if (c.event.empty()) {
      EXPECT_TRUE(messages.empty()) << c.name;
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{std::string(c.event)}) << c.name;
    }
  }
}

TEST(ValidateBasicAuth, RejectsTheUrlSafeAlphabet) {
  // "~~~" and "???" encode to "fn5+" and "Pz8/", aligned after the nine bytes before them.
  const std::string creds = "quarrow:x~~~???";
  const std::string standard = b64(creds);
  ASSERT_EQ(standard, "cXVhcnJvdzp4fn5+Pz8/");
  EXPECT_TRUE(validate_basic_auth("Basic " + standard, "quarrow", "x~~~???"));
  // The same bytes in the URL-safe alphabet, with '-' and '_' in place of '+' and '/', are
  // refused.
  EXPECT_FALSE(validate_basic_auth("Basic cXVhcnJvdzp4fn5-Pz8_", "quarrow", "x~~~???"));
}

TEST(ValidateBasicAuth, NeverLogsTheHeaderOrTheSecret) {
  testing::LogCapture capture;
  const std::string creds = b64("quarrow:hunter2-given");
  // The first call fails on the secret and the second, with a surplus '=', on Base64, so both
  // kinds of failure event are checked.
  validate_basic_auth("Basic " + creds, "quarrow", "hunter2-configured");
  validate_basic_auth("Basic " + creds + "=", "quarrow", "hunter2-configured");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, "DEBUG");
    EXPECT_EQ(e.target, "kestrum::auth");
    EXPECT_TRUE(e.fields.empty()) << e.line;
    // No event line may hold the secrets' shared prefix or the encoded credentials.
    EXPECT_EQ(e.line.find("hunter2"), std::string::npos) << e.line;
    EXPECT_EQ(e.line.find(creds), std::string::npos) << e.line;
  }
}

TEST(ConstantTimeEqual, ComparesWholeByteStrings) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  // Embedded NULs are compared as bytes, so the length comes from the view, not from the first
  // NUL.
  EXPECT_TRUE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
  // A string equal to the other's prefix still differs, so length counts.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

}  // namespace
}  // namespace kestrum::auth
