/*
 * Tests required_credentials, which maps a configuration, method and path to the user and secret a
 * request must present or to none, and authorize_request, which applies that rule to an optional
 * Authorization header and logs the outcome. basic builds headers with libsodium's standard
 * Base64, and LogCapture collects the events each case emits.
 */
#include "auth/auth_rule.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace kestrum::auth {
namespace {

AuthConfig config(std::optional<std::string> sondrel, std::optional<std::string> quarrow) {
  return AuthConfig{std::move(sondrel), std::move(quarrow)};
}

std::string basic(std::string_view user_and_secret) {
  // sodium_base64_ENCODED_LEN counts a terminating NUL, which the resize below drops before "Basic
  // " is prepended.
  std::string out(sodium_base64_ENCODED_LEN(user_and_secret.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(user_and_secret.data()),
                    user_and_secret.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return "Basic " + out;
}

struct RuleCase {
  const char* config_name;
  AuthConfig config;
  const char* method;
  const char* path;
  const char* user;  // nullptr: forwarded unchecked
};

TEST(RequiredCredentials, FollowsTheRulesInOrder) {
  const auto none = config(std::nullopt, std::nullopt);
  const auto both = config("s", "q");
  const auto quarrow_only = config(std::nullopt, "q");
  const auto sondrel_only = config("s", std::nullopt);
  // The rows show the rules: with no secrets nothing is checked; /health is open to every method;
  // POST on exactly /api/v1/collect needs sondrel when its secret is set and is open otherwise;
  // /api/v1 and everything below /api/v1/ needs quarrow when its secret is set. Paths and methods
  // match case-sensitively and without percent-decoding, so "post" falls to the quarrow rule, and
  // an empty secret still counts as set.
  const std::vector<RuleCase> cases = {
      {"none", none, "GET", "/api/v1/tags", nullptr},
      {"none", none, "POST", "/api/v1/collect", nullptr},
      {"both", both, "GET", "/health", nullptr},
      {"both", both, "HEAD", "/health", nullptr},
      {"both", both, "POST", "/health", nullptr},
      {"both", both, "DELETE", "/health", nullptr},
      {"both", both, "POST", "/api/v1/collect", "sondrel"},
      {"both", both, "GET", "/api/v1/collect", "quarrow"},
      {"both", both, "PUT", "/api/v1/collect", "quarrow"},
      {"both", both, "POST", "/api/v1/collect/", "quarrow"},
      {"both", both, "GET", "/api/v1/tags", "quarrow"},
      {"both", both, "POST", "/api/v1/series", "quarrow"},
      {"both", both, "GET", "/api/v1", "quarrow"},
      {"both", both, "GET", "/api/v1/", "quarrow"},
      {"both", both, "GET", "/api/v1/no-such-route", "quarrow"},
      {"both", both, "GET", "/api/v10", nullptr},
      {"both", both, "GET", "/API/v1/tags", nullptr},
      {"both", both, "GET", "/%61pi/v1/tags", nullptr},
      {"both", both, "GET", "/healthz", nullptr},
      {"both", both, "GET", "/", nullptr},
      {"both", both, "get", "/health", nullptr},
      {"both", both, "post", "/api/v1/collect", "quarrow"},
      {"quarrow only", quarrow_only, "POST", "/api/v1/collect", nullptr},
      {"quarrow only", quarrow_only, "GET", "/api/v1/collect", "quarrow"},
      {"quarrow only", quarrow_only, "GET", "/api/v1/tags", "quarrow"},
      {"sondrel only", sondrel_only, "GET", "/api/v1/tags", nullptr},
      {"sondrel only", sondrel_only, "GET", "/api/v1/collect", nullptr},
      {"sondrel only", sondrel_only, "POST", "/api/v1/collect", "sondrel"},
      {"empty secrets count as set", config("", ""), "GET", "/api/v1/tags", "quarrow"},
  };
  for (const auto& c : cases) {
    const auto rule = required_credentials(c.config, c.method, c.path);
    const std::string where = std::string(c.config_name) + " " + c.method + " " + c.path;
    if (c.user == nullptr) {
      EXPECT_FALSE(rule.has_value()) << where;
      continue;
    }
    // ASSERT ends the test at the first row with no rule, since rule-> below would otherwise read
    // an empty optional.
    ASSERT_TRUE(rule.has_value()) << where;
    EXPECT_EQ(rule->user, c.user) << where;
    // The expected secret is the configured one for that user, read from the row's own config.
    EXPECT_EQ(rule->secret,
              std::string_view(c.user) == "sondrel" ? *c.config.sondrel_secret : *c.config.quarrow_secret)
        << where;
  }
}

TEST(AuthorizeRequest, ChecksTheHeaderAndLogsTheOutcome) {
  // The sondrel secret is "probe-secret" and the quarrow secret "reader-secret".
  const auto cfg = config("probe-secret", "reader-secret");
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::optional<std::string> header;
    bool forwarded;
    std::vector<std::string> messages;
  };
  // A refused request ends with this message; a credentials mismatch logs its own reason first,
  // while a header holding a byte above 0x7E or a control byte logs only this one.
  const std::string denied = "Auth failed: missing or invalid credentials";
  const std::vector<Case> cases = {
      {"quarrow ok", "GET", "/api/v1/tags", basic("quarrow:reader-secret"), true, {"Auth succeeded"}},
      {"sondrel ok", "POST", "/api/v1/collect", basic("sondrel:probe-secret"), true, {"Auth succeeded"}},
      {"no header", "GET", "/api/v1/tags", std::nullopt, false, {denied}},
      {"quarrow credentials on collect",
       "POST",
       "/api/v1/collect",
       basic("quarrow:reader-secret"),
       false,
       {"Auth failed: credentials mismatch", denied}},
      {"byte above 0x7E",
       "GET",
       "/api/v1/tags",
       basic("quarrow:reader-secret") + "\xC3\xA9",
       false,
       {denied}},
      {"control byte", "GET", "/api/v1/tags", basic("quarrow:reader-secret") + "\x01", false, {denied}},
      {"unchecked path logs nothing", "GET", "/health", std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    // A new capture per case keeps each row's messages apart.
    testing::LogCapture capture;
    std::optional<std::string_view> header;
    // The view points into the row's own string, which lives as long as cases.
    if (c.header) header = *c.header;
    EXPECT_EQ(authorize_request(cfg, c.method, c.path, header), c.forwarded) << c.name;
    EXPECT_EQ(capture.messages(), c.messages) << c.name;
  }
}

TEST(AuthorizeRequest, OutcomeEventsCarryMethodPathAndRole) {
  const auto cfg = config("probe-secret", std::nullopt);
  testing::LogCapture capture;
  // POST /api/v1/collect needs sondrel here, so the one missing-header event names that role.
  authorize_request(cfg, "POST", "/api/v1/collect", std::nullopt);
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, "DEBUG");
  EXPECT_EQ(events[0].target, "kestrum::auth");
  EXPECT_EQ(events[0].fields,
            (boost::json::object{{"method", "POST"}, {"path", "/api/v1/collect"}, {"role", "sondrel"}}));
}

TEST(AuthorizeRequest, NoClientSecretsMeansNoChecksAndNoEvents) {
  testing::LogCapture capture;
  const auto cfg = config(std::nullopt, std::nullopt);
  EXPECT_TRUE(authorize_request(cfg, "GET", "/api/v1/tags", std::nullopt));
  // Even a header that is not Basic at all passes, and no event is logged.
  EXPECT_TRUE(authorize_request(cfg, "POST", "/api/v1/collect", std::string_view("garbage")));
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
}  // namespace kestrum::auth
