/*
 * Checks the canned failure answers and the Content-Type test used for request bodies, reading log
 * events through LogCapture. An invalid request gives 400 with one DEBUG event. An overload gives
 * 503 with Retry-After only for a non-zero wait and logs nothing. An internal error gives 500 with
 * a fixed message. Each answer has a JSON error body and Content-Type application/json.
 */
#include "handlers/errors.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace kestrum::handlers {
namespace {

TEST(FailureAnswers, InvalidRequestIs400WithTheMessageAndOneEvent) {
  // The empty message shows that the body and the event are built the same way when there is
  // nothing to report.
  for (const std::string message : {"limit must be a positive integer", ""}) {
    testing::LogCapture capture;
    const auto r = invalid_request_response(message);
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, "{\"error\":\"" + message + "\"}");
    // Content-Type must be the only header.
    ASSERT_EQ(r.headers.all().size(), 1u);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, "DEBUG");
    EXPECT_EQ(events[0].target, "kestrum::handlers");
    EXPECT_EQ(events[0].message, "request rejected");
    EXPECT_EQ(events[0].fields, (boost::json::object{{"error", message}}));
  }
}

TEST(FailureAnswers, OverloadAnnouncesRetryAfterUnlessZero) {
  struct Case {
    std::uint64_t secs;
    std::optional<std::string_view> header;
  };
  // A zero wait means no Retry-After header at all; the largest uint64 value must be printed in
  // full, not shortened or wrapped.
  for (const auto& c : std::vector<Case>{
           {0, std::nullopt}, {5, "5"}, {10, "10"}, {18446744073709551615u, "18446744073709551615"}}) {
    testing::LogCapture capture;
    const auto r = overloaded_response("server overloaded", c.secs);
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, R"({"error":"server overloaded"})");
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(r.headers.get("Retry-After"), c.header) << c.secs;
    // One header without Retry-After, two with it.
    EXPECT_EQ(r.headers.all().size(), c.header ? 2u : 1u);
    EXPECT_TRUE(capture.events().empty());
  }
}

TEST(FailureAnswers, InternalNeverShowsACause) {
  testing::LogCapture capture;
  const auto r = internal_error_response();
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error":"internal storage error"})");
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_FALSE(r.headers.get("Retry-After"));
  EXPECT_TRUE(capture.events().empty());
}

TEST(FailureAnswers, MessagesAreJsonEscaped) {
  const std::string message = "tag 'a\"b\\c'\n\x01 \xC3\xA9";
  const auto body = error_body(message);
  EXPECT_EQ(body, R"({"error":"tag 'a\"b\\c'\n\u0001 )"
                  "\xC3\xA9"
                  R"("})");
  // Parsing the body back must give the original message, so the escaping loses nothing.
  EXPECT_EQ(boost::json::parse(body).at("error").as_string(), message);
}

TEST(IsApplicationJson, AcceptsOnlyApplicationJsonWithAnyParameters) {
  struct Case {
    const char* value;
    bool expected;
  };
  // The media type matches regardless of case, may carry any parameters after ';', and may have
  // spaces or tabs around it. A longer subtype, a suffix type, a list, inner spaces, a wildcard or
  // a leading ';' are refused.
  const std::vector<Case> cases = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json; charset=UTF-8", true},
      {"application/json; anything else", true},
      {"application/json;", true},
      {"  application/json  ", true},
      {"\tapplication/json\t; x=y", true},
      {"", false},
      {";application/json", false},
      {"application/json-seq", false},
      {"application/problem+json", false},
      {"text/json", false},
      {"application/jsonp", false},
      {"application/json, text/plain", false},
      {"application / json", false},
      {"*/*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_application_json(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace kestrum::handlers
