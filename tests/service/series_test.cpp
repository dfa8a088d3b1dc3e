// The series request: argument order and budgets, the call permits, paint then follow with
// cursors, the entry form, and the argument readers.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "service/fleet.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using testing::client_payload;
using testing::LiveStore;
using testing::server_payload;

// For bodies a test expects to be accepted; a refusal is reported against the JSON text that
// caused it.
SeriesArgs series_args(std::string json) {
  auto args = parse_series_object(boost::json::parse(json));
  EXPECT_TRUE(args) << json;
  return args.value();
}

// Runs the series request and classifies the reply. An error becomes "error: " plus its message.
// is_mcp selects the smaller MCP cell budget.
std::string series(LiveStore& store, const SeriesArgs& args, bool is_mcp = false) {
  auto result = store.svc().classify_series(store.run(store.svc().get_series_request(args, is_mcp)));
  if (!result.ok()) return "error: " + result.error().message;
  return whole_text(*result.value());
}

std::string series(LiveStore& store, const std::string& json, bool is_mcp = false) {
  return series(store, series_args(json), is_mcp);
}

// The fixture's limits: series_max_points 360, series_max_tags 4096, cells 500000 (HTTP) and
// 10000 (MCP), 4 call permits.
TEST(Series, ArgumentsAreCheckedInOrder) {
  LiveStore store;
  // One character over the 64-character limit for tag_contains.
  const std::string tags65(65, 'a');
  // Each case is ordered so that its message names the first failing check. "both" is refused
  // before the bad time. time is matched case-sensitively. tag ",," splits into no tags. samples
  // 1.5 and "0" are not positive integers. samples 361 exceeds the fixture's 360.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"type":"both","tag":"a","fields":"sent","time":"x"})",
       "invalid type 'both': must be 'client' or 'server'"},
      {R"({"type":"client","tag":"a","fields":"sent","time":"RFC3339"})",
       "invalid time 'RFC3339': must be 'rfc3339' or 'offset'"},
      {R"({"type":"client","tag":"a","fields":"sent","time":""})",
       "invalid time '': must be 'rfc3339' or 'offset'"},
      {R"({"type":"client","tag":"a","tag_contains":"a","fields":"sent"})",
       "tag_contains cannot be combined with tag"},
      {R"({"type":"client","after":"a:1","tag_contains":"a","fields":"sent"})",
       "tag_contains cannot be combined with after"},
      {R"({"type":"client","tag_contains":"a","limit":5,"fields":"sent"})",
       "limit cannot be combined with tag_contains"},
      {R"({"type":"client","tag_contains":"a","limit":5,"samples":5,"fields":"sent"})",
       "limit cannot be combined with samples"},
      {R"({"type":"client","tag_contains":"","fields":"sent"})", "tag_contains must not be empty"},
      {R"({"type":"client","tag_contains":")" + tags65 + R"(","fields":"sent"})",
       "tag_contains must be at most 64 characters, got 65"},
      {R"({"type":"client","tag_contains":"ab.c","fields":"sent"})",
       "tag_contains contains invalid character: '.'"},
      {R"({"type":"client","tag_contains":"a\u00e9","fields":"sent"})",
       "tag_contains contains invalid character: '\u00e9'"},
      {R"({"type":"client","tag":"a","after":"a:1","fields":"sent"})", "tag cannot be combined with after"},
      {R"({"type":"client","tag":"a","limit":"5","fields":"sent"})", "limit cannot be combined with tag"},
      {R"({"type":"client","tag":"a","limit":"5","samples":"5","fields":"sent"})",
       "limit cannot be combined with samples"},
      {R"({"type":"client","tag":",,","fields":"sent"})", "missing required argument: tag"},
      {R"({"type":"client","after":"a:1","samples":3,"fields":"sent"})",
       "samples cannot be combined with after"},
      {R"({"type":"client","tag":"a","samples":"0","fields":""})", "samples must be a positive integer"},
      {R"({"type":"client","tag":"a","samples":1.5,"fields":""})", "samples must be a positive integer"},
      {R"({"type":"client","tag":"a","samples":"361","fields":""})",
       "samples 361 exceeds maximum 360 (configure endpoints.series_max_points to raise)"},
      {R"({"type":"client","after":"a:1","limit":"-1","fields":""})", "limit must be a positive integer"},
      {R"({"type":"client","tag":"a","fields":""})", "fields must name at least one field"},
      {R"({"type":"server","tag":"a","fields":"packets_sent,rtt_avg_ns"})", "unknown field 'rtt_avg_ns'"},
      {R"({"type":"client","tag":"a","fields":"Sent"})", "unknown field 'Sent'"},
      {R"({"type":"client","tag":"a,a b","fields":"sent"})", "tag contains invalid character: ' '"},
      {R"({"type":"client","after":["a:1","a:2"],"fields":"sent"})", "duplicate tag in after: 'a'"},
      {R"({"type":"client","after":["a:1","b c:zz:1"],"fields":"sent"})",
       "tag contains invalid character: ' '"},
      {R"({"type":"client","after":["a:1","b:x:1"],"fields":"sent"})",
       "after run must be 16 lowercase hex digits"},
  };
  // Streaming the JSON names the failing case.
  for (const auto& c : cases) EXPECT_EQ(series(store, c.json), "error: " + c.message) << c.json;
}

// Repeated tags, fields and cursors: the first of each is kept in its place, and the checks that
// follow (tag rule, count and cell budgets, unknown fields, cursors) see the kept lists.
TEST(Series, RepeatsAreDroppedInFirstSeenOrder) {
  // No records: every kept tag is reported missing, in order. One thread: thousands of tag walks
  // need no second one, and the fixture's strands over two threads draw a rare ThreadSanitizer
  // report on the strand executors' teardown.
  LiveStore store({}, 1);
  // Builds the expected body when no tag has records: every kept tag is listed as missing, and the
  // keys are in alphabetical order.
  const auto answer = [](std::string fields, std::string missing) {
    return R"({"busy":[],"failed":[],"fields":)" + fields + R"(,"missing":)" + missing + R"(,"series":[]})";
  };
  // distinct is "t0,t1,...,t4095". twice repeats it to give 8192 names, of which 4096 are kept.
  std::string distinct, twice;  // 4096 tags, then the same again; one more tag
  for (int i = 0; i < 4096; ++i) distinct += fmt::format("{}t{}", i == 0 ? "" : ",", i);
  twice = distinct + "," + distinct;
  // Ten client fields. Doubled in a case below, they still count as 10 kept fields.
  const std::string ten =
      "sent,lost,received,reordered,duplicated,too_low,too_high,send_error,recv_error,"
      "rtt_avg_ns";
  const struct {
    std::string json;
    bool mcp;
    std::string want;
  } cases[] = {
      {R"({"type":"client","tag":"b,a,b,c,a","fields":"sent"})", false,
       answer(R"(["sent"])", R"(["b","a","c"])")},
      {R"({"type":"client","tag":["c","a"," c ","b,a"],"fields":"lost,sent, lost,received,sent"})", false,
       answer(R"(["lost","sent","received"])", R"(["c","a","b"])")},
      {R"({"type":"client","after":["b:1","a:1","c:1"],"fields":"sent,sent"})", false,
       answer(R"(["sent"])", R"(["b","a","c"])")},
      // Every tag is checked against the tag rule, repeats and tags after them too.
      {R"({"type":"client","tag":"a,a,b c","fields":"sent"})", false,
       "error: tag contains invalid character: ' '"},
      {R"({"type":"client","tag":"a,b c,a","fields":"sent"})", false,
       "error: tag contains invalid character: ' '"},
      // The first unknown name is reported, whatever repeats come before it.
      {R"({"type":"client","tag":"a","fields":"sent,Sent,sent,bogus"})", false,
       "error: unknown field 'Sent'"},
      {R"({"type":"client","tag":"a","fields":"sent,sent,bogus,bogus"})", false,
       "error: unknown field 'bogus'"},
      // A repeated follow tag is refused, the first repeat in request order named, before any
      // cursor is read.
      {R"({"type":"client","after":["b:1","a:1","b:2"],"fields":"sent"})", false,
       "error: duplicate tag in after: 'b'"},
      {R"({"type":"client","after":["a:1","b:1","b:2","a:2"],"fields":"sent"})", false,
       "error: duplicate tag in after: 'b'"},
      {R"({"type":"client","after":["a:1","a:2","b c:1"],"fields":"sent"})", false,
       "error: duplicate tag in after: 'a'"},
      {R"({"type":"client","after":["a:1","b c:1","a:2"],"fields":"sent"})", false,
       "error: tag contains invalid character: ' '"},
      {R"({"type":"client","after":["a:x:1","a:2"],"fields":"sent"})", false,
       "error: duplicate tag in after: 'a'"},
      // The budgets count kept tags and fields: 3 tags x 359 points x (10 fields + time).
      {R"({"type":"client","tag":"a,b,c,a,b","samples":360,"fields":")" + ten + "," + ten + R"("})", true,
       "error: cells 11847 exceeds maximum 10000 (configure mcp.series_max_cells to raise)"},
      // 4096 kept tags pass the tag count and meet the cell budget; 4097 do not.
      {R"({"type":"client","tag":")" + twice + R"(","samples":360,"fields":"sent"})", false,
       "error: cells 2940928 exceeds maximum 500000 (configure endpoints.series_max_cells to raise)"},
      {R"({"type":"client","tag":")" + twice + R"(,t4096","samples":360,"fields":"sent"})", false,
       "error: tags 4097 exceeds maximum 4096 (configure endpoints.series_max_tags to raise)"},
  };
  // The bodies with thousands of tags are cut to 120 characters in the failure output.
  for (const auto& c : cases) EXPECT_EQ(series(store, c.json, c.mcp), c.want) << c.json.substr(0, 120);
}

// The cell count is tags x points x (fields + 1), since the time column counts as one field.
TEST(Series, CellBudgetNamesTheKeyThatLiftsIt) {
  LiveStore store;  // HTTP 500000 cells, MCP 10000
  const auto& svc = store.svc();
  // 3 tags x 60 points x 3 columns.
  EXPECT_TRUE(svc.series_cell_check(false, 3, 60, 2));
  // 1 x 500000 x 2 = 1000000, over the HTTP budget.
  EXPECT_EQ(svc.series_cell_check(false, 1, 500000, 1).error(),
            "cells 1000000 exceeds maximum 500000 (configure endpoints.series_max_cells to raise)");
  // 1 x 5001 x 2 = 10002, over the MCP budget.
  EXPECT_EQ(svc.series_cell_check(true, 1, 5001, 1).error(),
            "cells 10002 exceeds maximum 10000 (configure mcp.series_max_cells to raise)");
  // 1 x 5000 x 2 = 10000 equals the budget and passes, so the limit is inclusive.
  EXPECT_TRUE(svc.series_cell_check(true, 1, 5000, 1));
  EXPECT_TRUE(svc.series_cell_check(false, 1, 5001, 1));  // REST ignores the MCP budget
  // With every factor at its maximum the product saturates rather than wrapping, so the message
  // shows 18446744073709551615.
  EXPECT_EQ(
      svc.series_cell_check(false, ~0ull, ~0ull, ~0ull).error(),
      fmt::format("cells {} exceeds maximum 500000 (configure endpoints.series_max_cells to raise)", ~0ull));
  // Through the request: 3 tags x 359 points x 10 columns; MCP calls get the smaller budget.
  const std::string wide = R"({"type":"client","tag":"a,b,c","samples":360,"fields":"sent,lost,received,)"
                           R"(reordered,duplicated,too_low,too_high,send_error,recv_error"})";
  EXPECT_EQ(series(store, wide, true),
            "error: cells 10770 exceeds maximum 10000 (configure mcp.series_max_cells to raise)");
  // The same request over HTTP stays within 500000 cells. Its three tags have no records, so all
  // three are missing.
  EXPECT_EQ(boost::json::parse(series(store, wide)).at("missing").as_array().size(), 3u);
}

// The per-tag fields that the follow tests read from one series entry.
struct Entry {
  std::string run;
  std::string next;
  std::vector<std::uint64_t> sequence;
  bool gap = false;
  bool reset = false;
  bool truncated = false;
};

// at() and the as_ accessors throw when a key is absent or of another kind, so a malformed entry
// fails the test.
Entry entry_of(const boost::json::value& e) {
  Entry out;
  out.run = std::string(e.at("run").as_string());
  out.next = std::string(e.at("next").as_string());
  for (const auto& s : e.at("sequence").as_array()) out.sequence.push_back(s.to_number<std::uint64_t>());
  out.gap = e.at("gap").as_bool();
  out.reset = e.at("reset").as_bool();
  out.truncated = e.at("truncated").as_bool();
  return out;
}

using Seqs = std::vector<std::uint64_t>;

TEST(Series, PaintThenFollowReturnsExactlyTheRecordsAddedSinceTheCursor) {
  LiveStore store;
  for (int n = 0; n < 5; ++n) store.post(client_payload("a", n));
  // Repeated tags and fields are dropped, and "b" has no records, so it is reported missing.
  // samples 3 yields sequences 3 and 4, the newest two of 0 to 4.
  const auto painted = boost::json::parse(series(store, R"({"type":"client","tag":["a","b","a"],"samples":3,)"
                                                        R"("fields":"sent,sent,rtt_avg_ns"})"));
  EXPECT_EQ(boost::json::serialize(painted.at("fields")), R"(["sent","rtt_avg_ns"])");
  EXPECT_EQ(boost::json::serialize(painted.at("missing")), R"(["b"])");
  const auto first = entry_of(painted.at("series").at(0));
  EXPECT_EQ(first.sequence, (Seqs{3, 4}));
  ASSERT_EQ(first.run.size(), 16u);
  // next is tag:run:last sequence, here a:<run>:4.
  EXPECT_EQ(first.next, "a:" + first.run + ":4");

  for (int n = 5; n < 8; ++n) store.post(client_payload("a", n));
  // Follows one cursor. extra adds more JSON members to the body, such as a limit.
  const auto follow = [&](const std::string& cursor, const std::string& extra = "") {
    const auto v = boost::json::parse(
        series(store, R"({"type":"client","after":[")" + cursor + R"("],"fields":"sent")" + extra + "}"));
    return entry_of(v.at("series").at(0));
  };
  const auto next = follow(first.next);
  // Only the three records posted after sequence 4 come back, with no gap.
  EXPECT_EQ(next.sequence, (Seqs{5, 6, 7}));
  EXPECT_FALSE(next.gap);
  EXPECT_EQ(next.next, "a:" + first.run + ":7");
  // Nothing new: no points, the cursor stays.
  EXPECT_EQ(follow(next.next).sequence, Seqs{});
  // The legacy form without a run, and a limit that truncates.
  const auto limited = follow("a:4", R"(,"limit":2)");
  EXPECT_EQ(limited.sequence, (Seqs{5, 6}));
  EXPECT_TRUE(limited.truncated);
  EXPECT_EQ(limited.next, "a:" + first.run + ":6");

  // A cursor of another run (an earlier life of the tag, or the process before a restart):
  // reset and gap, and the line is painted again.
  auto other_run = first.run;
  // Changing the last hex digit gives a well-formed run that differs from the current one.
  other_run[15] = other_run[15] == '0' ? '1' : '0';
  // The stale run sets reset and gap. The line is painted again from the newest records, 6 and 7
  // under the limit of 2.
  const auto stale = follow("a:" + other_run + ":4", R"(,"limit":2)");
  EXPECT_TRUE(stale.reset);
  EXPECT_TRUE(stale.gap);
  EXPECT_EQ(stale.sequence, (Seqs{6, 7}));
}

// The cursor from the first store is kept after that store is destroyed. A new store's run
// differs, so the cursor is treated as stale.
TEST(Series, ARestartedStoreRefusesTheOldRun) {
  std::string cursor;
  {
    LiveStore before;
    for (int n = 0; n < 3; ++n) before.post(client_payload("a", n));
    cursor = entry_of(boost::json::parse(series(before, R"({"type":"client","tag":"a","fields":"sent"})"))
                          .at("series")
                          .at(0))
                 .next;
  }
  LiveStore after;
  for (int n = 0; n < 3; ++n) after.post(client_payload("a", n));
  const auto e = entry_of(
      boost::json::parse(series(after, R"({"type":"client","after":")" + cursor + R"(","fields":"sent"})"))
          .at("series")
          .at(0));
  EXPECT_NE(cursor, e.next);  // a new run salt
  EXPECT_TRUE(e.reset);
  EXPECT_TRUE(e.gap);
  EXPECT_EQ(e.sequence, (Seqs{1, 2}));
}

TEST(Series, NoFreePermitIsOverloadAfterTheArgumentChecks) {
  LiveStore store;
  std::vector<CallPermit> held;
  while (auto p = store.state()->series_budgets.call_permits->try_acquire()) held.push_back(std::move(*p));
  // Both tag and tag_contains requests need a permit.
  EXPECT_EQ(series(store, R"({"type":"client","tag":"a","fields":"sent"})"), "error: server overloaded");
  EXPECT_EQ(series(store, R"({"type":"client","tag_contains":"a","fields":"sent"})"),
            "error: server overloaded");
  // A field error is still reported without a free permit, so the argument checks run before a
  // permit is sought.
  EXPECT_EQ(series(store, R"({"type":"client","tag":"a","fields":"nope"})"), "error: unknown field 'nope'");
  held.clear();
  EXPECT_EQ(series(store, R"({"type":"client","tag":"a","fields":"sent"})"),
            R"({"busy":[],"failed":[],"fields":["sent"],"missing":["a"],"series":[]})");
}

TEST(Series, OutcomesKeepTheTagOrderWhateverTheConcurrency) {
  // Each concurrency limit must give the same order.
  for (const std::uint64_t inflight : {1u, 3u, 64u}) {
    // One thread: the walks interleave on their strand all the same, and a strand shared between
    // two threads drew reports on its executor's reference count, which is not this test's matter.
    LiveStore store(testing::StoreLimits{.series_inflight = inflight}, 1);
    for (const auto* tag : {"e", "a", "c"}) store.post(client_payload(tag, 1));
    // Two records per tag, so samples 2 has points to return.
    for (const auto* tag : {"e", "a", "c"}) store.post(client_payload(tag, 2));
    const auto v = boost::json::parse(
        series(store, R"({"type":"client","tag":"e,b,a,d,c","samples":2,"fields":"sent"})"));
    std::vector<std::string> tags;
    for (const auto& e : v.at("series").as_array()) tags.emplace_back(e.at("tag").as_string());
    // Entries follow the request's tag order, e, a, c. Missing tags keep that order too.
    EXPECT_EQ(tags, (std::vector<std::string>{"e", "a", "c"})) << inflight;
    EXPECT_EQ(boost::json::serialize(v.at("missing")), R"(["b","d"])") << inflight;
  }
}

TEST(Series, TagContainsListsMatchingTagsSorted) {
  LiveStore store;
  // "B" does not contain "b", because matching is case-sensitive.
  for (const auto* tag : {"b2", "ab-1", "B", "c"}) store.post(client_payload(tag, 1));
  // A server tag "b" is not listed for a client query.
  store.post(server_payload("b", 1));
  const auto v = boost::json::parse(series(store, R"({"type":"client","tag_contains":"b","fields":"sent"})"));
  std::vector<std::string> tags;
  for (const auto& e : v.at("series").as_array()) tags.emplace_back(e.at("tag").as_string());
  // The matched tags are sorted by bytes: "ab-1" before "b2".
  EXPECT_EQ(tags, (std::vector<std::string>{"ab-1", "b2"}));
  // With tag_contains, a search that matches nothing lists no missing tags.
  EXPECT_EQ(series(store, R"({"type":"server","tag_contains":"zz","fields":"packets_sent"})"),
            R"({"busy":[],"failed":[],"fields":["packets_sent"],"missing":[],"series":[]})");
}

TEST(Series, EntryFormsAndOffsets) {
  storage::SeriesWalkResponse r;
  // run 31 prints as the 16 hex digits 000000000000001f.
  r.run = 31;
  r.cursor = 12;
  r.min_sequence = 10;
  r.max_sequence = 12;
  r.sequence = {11, 12};
  r.timestamp = {1'000'000'000, 1'001'999'999};
  r.restart = {false, true};
  // Each column holds one value per point. nullopt prints as null.
  r.columns = {{50, std::nullopt}, {7, 8}};
  const std::vector<std::string> names = {"sent", "rtt_avg_ns"};
  // With timestamps, each point's time prints in full, and keys are in alphabetical order.
  EXPECT_EQ(
      format_series_entry("A-B", names, r, false),
      R"({"cursor":12,"gap":false,"max_sequence":12,"min_sequence":10,"next":"A-B:000000000000001f:12",)"
      R"("reset":false,"restart":[false,true],"rtt_avg_ns":[7,8],"run":"000000000000001f","sent":[50,null],)"
      R"("sequence":[11,12],"tag":"A-B","timestamp":["1970-01-01T00:00:01.000000000Z",)"
      R"("1970-01-01T00:00:01.001999999Z"],"truncated":false})");
  // In offset form, t0 is the first timestamp and dt_ms holds the offset of each point from it.
  // 1'001'999'999 - 1'000'000'000 = 1'999'999 ns, which is 1 ms.
  EXPECT_EQ(
      format_series_entry("A-B", names, r, true),
      R"({"cursor":12,"dt_ms":[0,1],"gap":false,"max_sequence":12,"min_sequence":10,)"
      R"("next":"A-B:000000000000001f:12","reset":false,"restart":[false,true],"rtt_avg_ns":[7,8],)"
      R"("run":"000000000000001f","sent":[50,null],"sequence":[11,12],"t0":"1970-01-01T00:00:01.000000000Z",)"
      R"("tag":"A-B","truncated":false})");
  // Offsets round toward negative infinity and saturate.
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min(),
                     hi = std::numeric_limits<std::int64_t>::max();
  // Floor division: 999'999 ns gives 0 ms, -1 ns gives -1, -1'000'000 gives -1, and -1'000'001
  // gives -2.
  r.timestamp = {0, 999'999, -1, -1'000'000, -1'000'001};
  r.sequence.assign(5, 1);
  r.restart.assign(5, false);
  r.columns.clear();
  // A field with no column data still appears, as an empty array.
  auto v = boost::json::parse(format_series_entry("t", {"decode_error"}, r, true));
  EXPECT_EQ(boost::json::serialize(v.at("dt_ms")), "[0,0,-1,-1,-2]");
  EXPECT_EQ(boost::json::serialize(v.at("decode_error")), "[]");
  // From int64 min to max the difference does not fit an int64. It saturates to the maximum, and
  // 9223372036854775807 / 1e6 floors to 9223372036854.
  r.timestamp = {lo, hi};
  r.sequence.assign(2, 1);
  v = boost::json::parse(format_series_entry("t", {}, r, true));
  EXPECT_EQ(boost::json::serialize(v.at("dt_ms")), "[0,9223372036854]");
  // Going the other way, the difference saturates at the minimum, and -9223372036854775808 / 1e6
  // floors to -9223372036855.
  r.timestamp = {hi, lo};
  v = boost::json::parse(format_series_entry("t", {}, r, true));
  EXPECT_EQ(boost::json::serialize(v.at("dt_ms")), "[0,-9223372036855]");
  // Without points, t0 is null. The largest run prints as sixteen 'f' digits.
  r.timestamp.clear();
  r.sequence.clear();
  r.run = ~0ull;
  v = boost::json::parse(format_series_entry("t", {}, r, true));
  EXPECT_TRUE(v.at("t0").is_null());
  EXPECT_EQ(v.at("run").as_string(), "ffffffffffffffff");
}

// Each cursor is the part after "TAG:". "+0" is accepted. Uppercase hex and runs shorter than 16
// digits are refused. 18446744073709551616 is one more than the uint64 maximum and is refused. A
// third colon-separated part is refused.
TEST(Series, CursorsAndCounts) {
  const struct {
    std::string rest;
    std::string want;  // "run/sequence" or the message
  } cursors[] = {
      {"0123456789abcdef:42", "0123456789abcdef/42"},
      {"42", "-/42"},
      {"+0", "-/0"},
      {"0123456789ABCDEF:42", "after run must be 16 lowercase hex digits"},
      {"abc:42", "after run must be 16 lowercase hex digits"},
      {"0123456789abcdef:", "after sequence must be a non-negative integer"},
      {"", "after sequence must be a non-negative integer"},
      {"-1", "after sequence must be a non-negative integer"},
      {"18446744073709551616", "after sequence must be a non-negative integer"},
      {"1:2:3", "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
  };
  for (const auto& c : cursors) {
    const auto got = parse_after_cursor(c.rest);
    // An accepted cursor prints as run/sequence, with "-" when it has no run.
    const auto text = got ? (got.value().run ? fmt::format("{:016x}", *got.value().run) : std::string("-")) +
                                "/" + std::to_string(got.value().sequence)
                          : got.error();
    EXPECT_EQ(text, c.want) << c.rest;
  }
  LiveStore store;
  const auto& svc = store.svc();
  // The arguments are the value, the name used in messages, the default and the maximum. No value
  // gives the default of 60.
  EXPECT_EQ(svc.parse_series_count(std::nullopt, "samples", 60, 360).value(), 60u);
  EXPECT_EQ(svc.parse_series_count("+5", "samples", 60, 360).value(), 5u);
  for (const auto* bad : {"0", "-1", "+", "1.5", ""}) {
    EXPECT_EQ(svc.parse_series_count(bad, "samples", 60, 360).error(), "samples must be a positive integer");
  }
  // A default above the maximum is refused with the same message as a value that is too large.
  EXPECT_EQ(svc.parse_series_count(std::nullopt, "samples", 60, 50).error(),
            "samples 60 exceeds maximum 50 (configure endpoints.series_max_points to raise)");
}

// Checks the JSON shape of the request before any value is checked. A request without type is
// refused before one without fields. "from" is refused even when empty. A numeric samples passes
// here and is checked later, but true is refused.
TEST(Series, ArgumentObjectReader) {
  const struct {
    std::string json;
    std::string message;
  } refused[] = {
      {"null", "request body must be a JSON object"},
      {"[1]", "request body must be a JSON object"},
      {R"({"fields":"sent"})", "missing required argument: type"},
      {R"({"type":1})", "argument 'type' must be a string"},
      {R"({"type":"client","from":""})", "series does not accept from or to"},
      {R"({"type":"client","to":"2024"})", "series does not accept from or to"},
      {R"({"type":"client","tag":[1]})", "argument 'tag' must be a string or an array of strings"},
      {R"({"type":"client","after":5})", "argument 'after' must be a string or an array of strings"},
      {R"({"type":"client","after":"a:1,"})", "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
      {R"({"type":"client","after":["a:1","b"]})", "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"},
      // Every item must be a string before any is read as a cursor.
      {R"({"type":"client","after":["b","a:1",5]})",
       "argument 'after' must be a string or an array of strings"},
      {R"({"type":"client"})", "missing required argument: fields"},
      {R"({"type":"client","fields":{}})", "argument 'fields' must be a string or an array of strings"},
      {R"({"type":"client","fields":"sent","samples":true})", "argument 'samples' must be a string"},
      {R"({"type":"client","fields":"sent","limit":[]})", "argument 'limit' must be a string"},
      {R"({"type":"client","fields":"sent","time":3})", "argument 'time' must be a string"},
  };
  for (const auto& c : refused) {
    const auto got = parse_series_object(boost::json::parse(c.json));
    EXPECT_EQ(got ? "accepted" : got.error(), c.message) << c.json;
  }
  // A null from counts as absent, and the number 30 is read as the string "30".
  const auto a = series_args(R"({"type":"client","tag":["a","b,c"],"fields":"sent","from":null,"samples":30,)"
                             R"("after":"a:1, b:2"})");
  // Each tag item is split on commas.
  EXPECT_EQ(a.tag, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(a.samples, std::optional<std::string>("30"));
  ASSERT_EQ(a.after.size(), 2u);
  // The after string is split on commas. The space before "b" stays in the tag, and the tag is
  // split from the rest at its first colon.
  EXPECT_EQ(a.after[1], (std::pair<std::string, std::string>{" b", "2"}));
  const auto one = series_args(R"({"type":"client","after":["a:1,b:2"],"fields":["sent"]})");
  ASSERT_EQ(one.after.size(), 1u);
  // An array item is not split on commas. Only its first colon splits off the tag.
  EXPECT_EQ(one.after[0].second, "1,b:2");
}

}  // namespace
}  // namespace kestrum::service
