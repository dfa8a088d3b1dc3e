/*
 * Tests the pieces that turn a log Event into one line of text: the UTC timestamp, the JSON line
 * and the human-readable pretty line, with and without colour. Every event uses the fixed instant
 * kTime, so the expected text is exact. Spans come from make_span, and a child span is given its
 * parent, so an event knows the whole chain of spans around it. The two helpers build an Event
 * from a message, fields and an optional innermost span, then format it.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <vector>

#include "platform/log/format.hpp"

namespace kestrum::log {
namespace {

using namespace std::chrono;

// A fixed instant whose sub-second part, 123456 microseconds, must show as exactly six digits.
const system_clock::time_point kTime = sys_days{year{2024} / 5 / 1} + 12h + 34min + 56s + 123456us;

// The two per-request spans of the main router: the request id outside, the request line inside.
struct RequestSpans {
  // The inner span is made with outer as its parent, so an event in the inner span sees a chain of
  // two spans.
  SpanPtr outer = make_span("request", {{"req", "0000000abc"}});
  SpanPtr inner =
      make_span("request", {{"method", "GET"}, {"uri", "/api/v1/tags"}, {"version", "HTTP/1.1"}}, outer);
};

// The Event only borrows the fields, by pointer and count. The initializer_list lives as long as
// this call, so the line is formatted before returning. A null span leaves out both span keys.
std::string json_line(Level level, std::string_view target, std::string_view message,
                      std::initializer_list<Field> fields, const Span* span = nullptr) {
  std::string out;
  append_json_line(out, Event{kTime, level, target, message, {fields.begin(), fields.size()}, span});
  return out;
}

// Same as json_line, but the caller must give the span and choose colour.
std::string pretty_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, const Span* span, bool color) {
  std::string out;
  append_pretty_line(out, Event{kTime, level, target, message, {fields.begin(), fields.size()}, span}, color);
  return out;
}

// The leap-day case is 999 nanoseconds past .999999. It still prints .999999 on the same day, so
// the extra nanoseconds are cut off rather than rounded up into the next second.
TEST(Timestamp, IsUtcRfc3339WithMicroseconds) {
  struct Case {
    system_clock::time_point t;
    const char* text;
  };
  for (const auto& c : {Case{kTime, "2024-05-01T12:34:56.123456Z"},
                        Case{system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
                        Case{sys_days{year{2000} / 2 / 29} + 23h + 59min + 59s + 999999us + 999ns,
                             "2000-02-29T23:59:59.999999Z"}}) {
    std::string out;
    append_timestamp(out, c.t);
    EXPECT_EQ(out, c.text);
  }
}

// The key order is fixed: timestamp, level, fields, then target. Within fields, message comes
// first and the rest follow in the order given. The line ends in one newline.
TEST(JsonLine, EventOutsideSpansHasKeysInOrder) {
  EXPECT_EQ(
      json_line(Level::Info, "kestrum", "kestrum starting", {{"version", "1.7.2"}, {"git_sha", "abc1234"}}),
      R"({"timestamp":"2024-05-01T12:34:56.123456Z","level":"INFO","fields":{"message":"kestrum starting",)"
      R"("version":"1.7.2","git_sha":"abc1234"},"target":"kestrum"})"
      "\n");
}

// "span" holds only the innermost span's name and fields. "spans" lists the whole chain from the
// outermost span inward.
TEST(JsonLine, EventInsideSpansCarriesInnermostAndAllSpans) {
  RequestSpans s;
  EXPECT_EQ(json_line(Level::Debug, "kestrum::http", "finished processing request",
                      {{"latency", 3u}, {"status", std::uint16_t{200}}}, s.inner.get()),
            R"({"timestamp":"2024-05-01T12:34:56.123456Z","level":"DEBUG","fields":{"message":)"
            R"("finished processing request","latency":3,"status":200},"target":"kestrum::http",)"
            R"("span":{"name":"request","method":"GET","uri":"/api/v1/tags","version":"HTTP/1.1"},)"
            R"("spans":[{"name":"request","req":"0000000abc"},)"
            R"({"name":"request","method":"GET","uri":"/api/v1/tags","version":"HTTP/1.1"}]})"
            "\n");
}

// Parsing the line back checks the types. uint64 max stays unsigned, the int64 minimum stays
// signed, NaN becomes null and DebugText becomes a plain string. A span with no parent gives a
// "spans" array of one.
TEST(JsonLine, ValuesKeepTheirTypesExactly) {
  auto span = make_span("walk", {{"kinds", DebugText{"[Loss, Rtt]"}}, {"n", std::int64_t{-1}}});
  auto line = json_line(Level::Warn, "kestrum::storage::dispatcher", "m",
                        {{"max", std::uint64_t{18446744073709551615ull}},
                         {"min", std::int64_t{-9223372036854775807ll - 1}},
                         {"yes", true},
                         {"no", false},
                         {"ratio", 0.25},
                         {"nan", std::nan("")},
                         {"mcp_addr", DebugText{"Some(127.0.0.1:3101)"}}},
                        span.get());
  ASSERT_EQ(line.back(), '\n');
  boost::json::error_code ec;
  auto v = boost::json::parse(line, ec);
  ASSERT_FALSE(ec) << line;
  const auto& f = v.at("fields").as_object();
  EXPECT_EQ(f.at("max").as_uint64(), 18446744073709551615ull);
  EXPECT_EQ(f.at("min").as_int64(), -9223372036854775807ll - 1);
  EXPECT_EQ(f.at("yes").as_bool(), true);
  EXPECT_EQ(f.at("no").as_bool(), false);
  EXPECT_EQ(f.at("ratio").as_double(), 0.25);
  EXPECT_TRUE(f.at("nan").is_null());
  EXPECT_EQ(f.at("mcp_addr").as_string(), "Some(127.0.0.1:3101)");
  EXPECT_EQ(v.at("level").as_string(), "WARN");
  EXPECT_EQ(v.at("span").at("kinds").as_string(), "[Loss, Rtt]");
  EXPECT_EQ(v.at("span").at("n").as_int64(), -1);
  EXPECT_EQ(v.at("spans").as_array().size(), 1u);
}

// Level names are padded to five characters (" INFO", "ERROR"). Spans are written outermost first
// as name{key=value ...} and joined by ':'. Then come the target, the message and the
// space-separated key=value fields. Values are not quoted, even when they hold spaces.
TEST(PrettyLine, PlainWithoutColour) {
  RequestSpans s;
  EXPECT_EQ(pretty_line(Level::Info, "kestrum", "Storage configuration loaded",
                        {{"client_count", 25u}, {"sondrel_auth", false}, {"mcp_addr", DebugText{"None"}}},
                        nullptr, false),
            "2024-05-01T12:34:56.123456Z  INFO kestrum: Storage configuration loaded client_count=25 "
            "sondrel_auth=false mcp_addr=None\n");
  EXPECT_EQ(
      pretty_line(Level::Error, "kestrum::http", "response failed",
                  {{"classification", "Status code: 503 Service Unavailable"}, {"latency", 7u}},
                  s.inner.get(), false),
      "2024-05-01T12:34:56.123456Z ERROR request{req=0000000abc}:request{method=GET uri=/api/v1/tags "
      "version=HTTP/1.1}: kestrum::http: response failed classification=Status code: 503 Service Unavailable "
      "latency=7\n");
}

// Colour goes only on the level, the span names (bold) and the target (dim), each followed by a
// reset. Field values stay uncoloured.
TEST(PrettyLine, ColourOnLevelSpanNamesAndTarget) {
  RequestSpans s;
  EXPECT_EQ(pretty_line(Level::Debug, "kestrum::http", "Request started", {{"path", "/health"}},
                        s.outer.get(), true),
            "2024-05-01T12:34:56.123456Z \x1b[34mDEBUG\x1b[0m \x1b[1mrequest\x1b[0m{req=0000000abc}: "
            "\x1b[2mkestrum::http\x1b[0m: Request started path=/health\n");
  // Every other level must show its own colour code just before its name, with a reset right
  // after.
  for (auto [level, colour] : std::vector<std::pair<Level, std::string>>{{Level::Error, "\x1b[31m"},
                                                                         {Level::Warn, "\x1b[33m"},
                                                                         {Level::Info, "\x1b[32m"},
                                                                         {Level::Trace, "\x1b[35m"}}) {
    auto line = pretty_line(level, "kestrum", "m", {}, nullptr, true);
    EXPECT_NE(line.find(colour + std::string(level_name(level)) + "\x1b[0m"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kestrum::log
