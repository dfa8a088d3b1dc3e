// The tools over a live store: dispatch by name, the first refusal of each tool, the switches,
// the results (the same JSON the query service gives the REST routes) and overloads.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

#include "mcp_server/tool_list.hpp"
#include "service/format.hpp"
#include "service/semantics.hpp"
#include "support/log_capture.hpp"
#include "tool_harness.hpp"

namespace kestrum::mcp_server {
namespace {

using service::testing::client_payload;
using service::testing::LiveStore;
using service::testing::server_payload;
using service::testing::StoreLimits;
using testing::call_tool;
using testing::reply_of;

// The JSON-RPC code -32601 is the standard "method not found". When params is not an object, or
// name is missing or not a string, the message carries an empty name. Otherwise the name is
// compared exactly, so case and a trailing space both count.
TEST(ToolCall, NamesMatchExactlyAndUnknownNamesAreJsonRpcErrors) {
  LiveStore store;
  const struct {
    const char* params;
    const char* message;
  } cases[] = {
      {"null", "Unknown tool: "},
      {R"({"arguments":{}})", "Unknown tool: "},
      {R"({"name":5})", "Unknown tool: "},
      {R"({"name":"Collect"})", "Unknown tool: Collect"},
      {R"({"name":"collect "})", "Unknown tool: collect "},
  };
  for (const auto& c : cases) {
    // reply_of is called directly rather than call_tool, because these params are raw JSON that
    // call_tool could not build.
    auto reply = reply_of(store.run(
        handle_tools_call(store.state(), true, boost::json::value("id-1"), boost::json::parse(c.params))));
    EXPECT_FALSE(reply.result) << c.params;
    ASSERT_TRUE(reply.error) << c.params;
    EXPECT_EQ(reply.error->code, -32601);
    EXPECT_EQ(reply.error->message, c.message);
    // The caller's id is echoed on the error reply.
    EXPECT_EQ(reply.id, boost::json::value("id-1"));
  }
}

// tools/list and tools/call read one table: every listed name reaches a tool, which answers a
// call without arguments with its tool result (its refusal, or the document), never as unknown.
TEST(ToolCall, EveryListedToolIsCalledByItsListedName) {
  LiveStore store;
  // The same default limits as the list tests; only the names matter here.
  const auto list = boost::json::parse(tool_list_result_json({360, 4096}));
  const auto& tools = list.at("tools").as_array();
  ASSERT_EQ(tools.size(), 14u);
  for (const auto& tool : tools) {
    const std::string name(tool.at("name").as_string());
    // No "arguments" member. Each tool but get_semantics lacks a required argument and answers
    // with a refusal as a tool result, not as an unknown name.
    const auto reply = call_tool(store, name, "");
    EXPECT_FALSE(reply.error) << name;
    ASSERT_TRUE(reply.result) << name;
    EXPECT_EQ(reply.is_error(), name != "get_semantics") << name << " -> " << reply.raw;
  }
}

// Every call is logged with its tool name before the name is matched, an empty name included.
TEST(ToolCall, DispatchEvents) {
  // The second argument is the thread count; one thread keeps every event on the capturing thread.
  LiveStore store({}, 1);  // one thread: the capture is not shared between threads
  std::vector<std::pair<std::string, std::string>> seen;
  {
    kestrum::testing::LogCapture capture("kestrum::mcp_server=debug,kestrum::service=debug");
    // Null params with collect switched off: the dispatch event is still logged, with an empty
    // tool name.
    store.run(handle_tools_call(store.state(), false, boost::json::value(1), boost::json::value(nullptr)));
    call_tool(store, "get_semantics", "");
    call_tool(store, "get_latest", R"({"tag":"T","type":"client"})");
    for (const auto& e : capture.events()) {
      if (e.level != "DEBUG") continue;
      const auto* tool = e.fields.if_contains("tool");
      // Events without a "tool" field are recorded as "-".
      seen.emplace_back(e.message, tool ? std::string(tool->as_string()) : "-");
    }
  }
  // The order shows that dispatch is logged before the tool's own event. Both get_latest events
  // come from a query on tag T, which was never stored.
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::string>>{{"MCP tools/call dispatch", ""},
                                                              {"MCP tools/call dispatch", "get_semantics"},
                                                              {"MCP tools/call: get_semantics", "-"},
                                                              {"MCP tools/call dispatch", "get_latest"},
                                                              {"Latest query: tag not found", "-"}}));
}

// Shared with the overload test, which leaves text empty and checks the overload message instead.
struct RefusalCase {
  const char* tool;
  const char* arguments;  // empty: the call has no "arguments" member
  const char* text;
};

// Each tool reports its first refused argument, in its own reading order, then the query's own
// checks in the service's order.
TEST(ToolCall, FirstRefusalPerTool) {
  // A query limit of 100, so the limits of 101 and 500 below exceed it.
  LiveStore store(StoreLimits{.max_query_limit = 100});
  // The cases show the precedence. Argument reading refuses first: get_latest with limit "0" and
  // type "nope" reports the limit, and get_sequence with type "both" and direction "up" reports
  // the direction. Only then do the service's checks, such as the type, run. A non-object
  // arguments value counts as having no tag.
  const RefusalCase cases[] = {
      // collect
      {"collect", "", "missing required argument: payload"},
      {"collect", R"({"payload":null})", "missing required argument: payload"},
      {"collect", R"({"payload":[]})", "argument 'payload' must be a JSON string or object"},
      {"collect", R"({"payload":5})", "argument 'payload' must be a JSON string or object"},
      {"collect", R"({"payload":"{"})", "payload is not valid JSON: "},
      {"collect", R"({"payload":{"tag":"a b","timestamp":"2026-08-15T09:52:39Z","event":"stats"}})",
       "tag contains invalid character: ' '"},
      // list_tags
      {"list_tags", "", "missing required argument: type"},
      {"list_tags", R"({"type":"Both"})", "invalid type 'Both': must be 'client' or 'server'"},
      {"list_tags", R"({"type":""})", "invalid type '': must be 'client' or 'server'"},
      // records
      {"get_latest", R"([1,2])", "missing required argument: tag"},
      {"get_latest", R"("x")", "missing required argument: tag"},
      {"get_latest", R"({"type":"nope"})", "missing required argument: tag"},
      {"get_latest", R"({"tag":"T","type":"nope","limit":"0"})", "limit must be a positive integer"},
      {"get_latest", R"({"tag":"T","type":"nope"})", "invalid type 'nope': must be 'client' or 'server'"},
      {"get_oldest", R"({"tag":"T","type":"client","limit":true})", "argument 'limit' must be a string"},
      {"get_oldest", R"({"tag":"T","type":"client","limit":101})",
       "limit 101 exceeds maximum 100 (configure endpoints.max_query_limit to raise)"},
      {"dump_tag", R"({"tag":5,"type":"client"})", "argument 'tag' must be a string"},
      {"dump_tag", R"({"tag":"T","type":"client","limit":"abc"})", "limit must be a positive integer"},
      {"dump_tag", R"({"tag":"T","type":"both"})", "invalid type 'both': must be 'client' or 'server'"},
      // sequence, status, snapshot
      {"get_status", "", "missing required argument: tag"},
      {"get_status", R"({"tag":5})", "argument 'tag' must be a string"},
      {"get_status", R"({"tag":"T","type":"Client"})", "invalid type 'Client': must be 'client' or 'server'"},
      {"get_sequence", R"({"tag":"T","type":"client"})", "missing required argument: seq"},
      {"get_sequence", R"({"tag":"T","type":"client","seq":true,"limit":0})",
       "seq must be a non-negative integer"},
      {"get_sequence", R"({"tag":"T","type":"client","seq":1,"limit":0,"direction":true})",
       "limit must be a positive integer"},
      {"get_sequence", R"({"tag":"T","type":"client","seq":1,"direction":"Forward"})",
       "invalid direction 'Forward': must be 'forward' or 'backward'"},
      {"get_sequence", R"({"tag":"T","type":"client","seq":1,"direction":1})",
       "invalid direction '1': must be 'forward' or 'backward'"},
      {"get_sequence", R"({"tag":"T","type":"both","seq":1,"direction":"up"})",
       "invalid direction 'up': must be 'forward' or 'backward'"},
      {"get_sequence", R"({"tag":"T","type":"both","seq":1})",
       "invalid type 'both': must be 'client' or 'server'"},
      {"get_snapshot", R"({"tag":"T","type":"server","limit":500,"fields":5})",
       "limit 500 exceeds maximum 100 (configure endpoints.max_query_limit to raise)"},
      {"get_snapshot", R"({"tag":"T","type":"client","fields":5})",
       "argument 'fields' must be a string or an array of strings"},
      {"get_snapshot", R"({"tag":"T","type":"client","fields":[]})", "fields must name at least one field"},
      {"get_snapshot", R"({"tag":"T","type":"client","fields":" , "})",
       "fields must name at least one field"},
      {"get_snapshot", R"({"tag":"T","type":"client","fields":"delta"})", "unknown field 'delta'"},
      {"get_snapshot", R"({"tag":"T","type":"client","fields":"lost,bogus"})", "unknown field 'bogus'"},
      {"get_snapshot", R"({"tag":"T","type":"server","fields":"lost"})", "unknown field 'lost'"},
      {"get_snapshot", R"({"tag":"T","type":"x","fields":"bogus"})",
       "invalid type 'x': must be 'client' or 'server'"},
      // range, changes
      {"get_range", "", "missing required argument: tag"},
      {"get_range", R"({"tag":1})", "argument 'tag' must be a string"},
      {"get_range", R"({"type":"x"})", "missing required argument: tag"},
      {"get_range", R"({"tag":"T","type":"both","from":"yesterday"})",
       "timestamp is not valid RFC 3339: 'yesterday'"},
      {"get_range",
       R"({"tag":"T","type":"client","from":"2026-08-15T10:00:00.000000001Z",)"
       R"("to":"2026-08-15T10:00:00Z"})",
       "'from' (2026-08-15T10:00:00.000000001Z) must not be after 'to' (2026-08-15T10:00:00Z)"},
      {"get_range", R"({"tag":"T","type":"client","limit":2.0})", "limit must be a positive integer"},
      {"get_range", R"({"tag":"T","type":"client","event":"Final"})",
       "event must be 'stats' or 'final', got 'Final'"},
      {"get_range", R"({"tag":"T","type":"client","fields":"delta"})", "unknown field 'delta'"},
      {"get_range", R"({"tag":"T","type":"client","fields":[]})", "fields must name at least one field"},
      {"get_range", R"({"tag":"T","type":"client","event":true,"fields":5})",
       "argument 'event' must be a string"},
      {"get_changes", R"({"tag":"T","type":"client"})", "missing required argument: field"},
      {"get_changes", R"({"tag":"T","type":"both","field":"lost","from":"yesterday"})",
       "invalid type 'both': must be 'client' or 'server'"},
      {"get_changes", R"({"tag":"T","type":"client","field":"rtt_avg_ns"})",
       "invalid field 'rtt_avg_ns': valid client fields are: sent, received, lost, reordered, duplicated, "
       "too_low, too_high, send_error, recv_error, icmp_port_unreachable, icmp_host_unreachable, "
       "icmp_network_unreachable"},
      {"get_changes", R"({"tag":"T","type":"client","field":"lost","min_delta":"0"})",
       "min_delta must be a positive integer"},
      {"get_changes", R"({"tag":"T","type":"client","field":"lost","min_delta":1.5})",
       "min_delta must be a positive integer"},
      {"get_changes", R"({"tag":"T","type":"client","field":"lost","min_delta":{}})",
       "argument 'min_delta' must be a string"},
  };
  for (const auto& c : cases) {
    const auto reply = call_tool(store, c.tool, c.arguments);
    ASSERT_TRUE(reply.result) << c.tool << " " << c.arguments;
    EXPECT_TRUE(reply.is_error()) << c.tool << " " << c.arguments;
    // Refusals carry only the text content, never structured content.
    EXPECT_FALSE(reply.result->contains("structuredContent"));
    const std::string expected = std::string("Error: ") + c.text;
    // The JSON reader's own wording follows the "payload is not valid JSON: " prefix.
    EXPECT_EQ(reply.text().substr(0, expected.size()), expected) << c.tool << " " << c.arguments;
    // Only a malformed payload gets a prefix check, since the JSON reader's own message follows
    // it; every other refusal must match in full.
    if (std::string_view(c.text).find("valid JSON") == std::string_view::npos) {
      EXPECT_EQ(reply.text(), expected) << c.tool << " " << c.arguments;
    }
  }
}

TEST(ToolCall, SwitchedOffToolsRefuseBeforeReadingArguments) {
  LiveStore store;
  // The fourth argument switches collect off. Even with no arguments at all, the answer is the
  // switch message, not the missing payload, so the switch is checked before any argument is read.
  auto collect = call_tool(store, "collect", "", false);
  EXPECT_EQ(collect.text(),
            "Error: collect is disabled via configuration (set mcp.allow_collect=true to enable)");
  EXPECT_TRUE(collect.is_error());

  // dump_tag is switched off by the store's own limits instead of by a call argument.
  LiveStore no_dump(StoreLimits{.dump = false});
  auto reply = call_tool(no_dump, "dump_tag", "");
  EXPECT_EQ(reply.text(), "Error: dump is disabled via configuration (set endpoints.dump=true to enable)");
}

// Results over example records, each equal to what the query service formats for the same
// query (the REST route's body) and checked for its main facts.
class ToolResults : public ::testing::Test {
 protected:
  ToolResults() {
    // Sequences 0 to 4 on client tag C. Record 3 gets 10 in the third argument where the others
    // get 0; later assertions read it as the lost counter, raised at 3 and dropped at 4.
    for (int i = 0; i < 5; ++i) store.post(client_payload("C", i, i == 3 ? 10 : 0));
    store.post(server_payload("S", 1));
  }
  // call_tool always sends id 7, so every reply must echo it. The structured content is returned
  // as a copy.
  boost::json::object ok(const char* tool, const char* arguments) {
    auto reply = call_tool(store, tool, arguments);
    EXPECT_FALSE(reply.is_error()) << tool << " " << arguments << ": " << reply.text();
    EXPECT_EQ(reply.id, boost::json::value(7));
    return reply.structured().as_object();
  }
  std::string text(const char* tool, const char* arguments) {
    return call_tool(store, tool, arguments).text();
  }
  // Sequences in the order the records appear in the result.
  static std::vector<std::int64_t> seqs(const boost::json::object& result) {
    std::vector<std::int64_t> out;
    for (const auto& r : result.at("records").as_array()) out.push_back(r.at("sequence").as_int64());
    return out;
  }
  using Seqs = std::vector<std::int64_t>;
  LiveStore store;
  const service::KestrumService& svc = store.svc();
};

TEST_F(ToolResults, RecordToolsAnswerTheServiceFormat) {
  // The service result is classified first; value() assumes the query succeeded.
  const auto latest = svc.classify_query(store.run(svc.get_latest("C", "client", 2))).value();
  EXPECT_EQ(text("get_latest", R"({"tag":"C","type":"client","limit":2})"),
            service::format_query_result(latest));
  // A limit given as the string "2" acts like the number 2. The newest two come back ascending, 3
  // then 4.
  EXPECT_EQ(seqs(ok("get_latest", R"({"tag":"C","type":"client","limit":"2"})")), (Seqs{3, 4}));
  // An omitted limit defaults to 1, so only the oldest record comes back.
  EXPECT_EQ(seqs(ok("get_oldest", R"({"tag":"C","type":"client"})")), (Seqs{0}));
  // A limit past the record count simply returns all five.
  EXPECT_EQ(seqs(ok("get_oldest", R"({"tag":"C","type":"client","limit":50})")), (Seqs{0, 1, 2, 3, 4}));

  // A dump's limit keeps the oldest records while its count tells how many were read.
  const auto dump = ok("dump_tag", R"({"tag":"C","type":"client","limit":2})");
  EXPECT_EQ(seqs(dump), (Seqs{0, 1}));
  EXPECT_EQ(dump.at("metadata").at("count").as_int64(), 5);
  // A null limit is treated as no limit.
  EXPECT_EQ(seqs(ok("dump_tag", R"({"tag":"C","type":"client","limit":null})")), (Seqs{0, 1, 2, 3, 4}));

  // No live buffer is no failure, and any tag text is looked up.
  for (const char* tag : {"", "a b", "NEVER"}) {
    const std::string args = std::string(R"({"type":"client","tag":")") + tag + "\"}";
    for (const char* tool : {"get_latest", "get_oldest", "dump_tag"}) {
      EXPECT_EQ(text(tool, args.c_str()), R"({"records":[]})") << tool << " " << tag;
    }
  }
}

TEST_F(ToolResults, CollectStoresBothPayloadFormsAlike) {
  const auto payload = client_payload("N", 0);
  // The same payload once as an embedded object and once as a JSON string holding its text.
  const std::string as_string = boost::json::serialize(boost::json::object{{"payload", payload}});
  const std::string as_object = R"({"payload":)" + payload + "}";
  // Sequences count from 0 per tag, so the second collect gets 1.
  EXPECT_EQ(text("collect", as_object.c_str()), R"({"sequence":0,"status":"ok"})");
  EXPECT_EQ(text("collect", as_string.c_str()), R"({"sequence":1,"status":"ok"})");
  const auto dump = ok("dump_tag", R"({"tag":"N","type":"client"})");
  const auto& records = dump.at("records").as_array();
  ASSERT_EQ(records.size(), 2u);
  auto first = records[0].as_object(), second = records[1].as_object();
  first.erase("sequence");
  second.erase("sequence");
  // Apart from the sequence, the two stored records are identical.
  EXPECT_EQ(first, second);
}

TEST_F(ToolResults, TagListings) {
  // A single type answers with a "type" member; "both" nests each side without one.
  EXPECT_EQ(text("list_tags", R"({"type":"client"})"), R"({"count":1,"tags":["C"],"type":"client"})");
  EXPECT_EQ(text("list_tags", R"({"type":"both"})"),
            R"({"client":{"count":1,"tags":["C"]},"server":{"count":1,"tags":["S"]}})");
  LiveStore empty;
  // A fresh store lists both sides with count 0 and empty arrays.
  EXPECT_EQ(call_tool(empty, "list_tags", R"({"type":"both"})").text(),
            R"({"client":{"count":0,"tags":[]},"server":{"count":0,"tags":[]}})");
}

TEST_F(ToolResults, SequenceStatusAndSnapshot) {
  // seq may be a string with a leading plus. Forward from 2 with limit 2 gives 2 and 3.
  EXPECT_EQ(seqs(ok("get_sequence", R"({"tag":"C","type":"client","seq":"+2","limit":2})")), (Seqs{2, 3}));
  EXPECT_EQ(
      seqs(ok("get_sequence", R"({"tag":"C","type":"client","seq":2,"limit":2,"direction":"backward"})")),
      (Seqs{1, 2}));
  // Nothing in range: metadata with count 0 and no records.
  const auto out_of_range = ok("get_sequence", R"({"tag":"C","type":"client","seq":99})");
  EXPECT_TRUE(out_of_range.at("records").as_array().empty());
  EXPECT_EQ(out_of_range.at("metadata").at("count").as_int64(), 0);
  // An unknown tag differs from an empty range: records only, no metadata.
  EXPECT_EQ(text("get_sequence", R"({"tag":"X","type":"client","seq":0})"), R"({"records":[]})");

  const auto status = svc.classify_status(store.run(svc.get_status("C", "client"))).value();
  EXPECT_EQ(text("get_status", R"({"tag":"C","type":"client"})"),
            service::format_status_result(status, "C", "client"));
  EXPECT_EQ(ok("get_status", R"({"tag":"C","type":"client"})").at("status").at("lost").as_int64(), 10);
  // The status of an unknown tag is an empty object.
  EXPECT_EQ(text("get_status", R"({"tag":"X","type":"server"})"), "{}");

  const auto snapshot = ok("get_snapshot", R"({"tag":"C","type":"client","limit":2,"fields":["lost"]})");
  // The snapshot's status part equals get_status's structured content for the same tag.
  EXPECT_EQ(snapshot.at("status"), ok("get_status", R"({"tag":"C","type":"client"})"));
  for (const auto& r : snapshot.at("latest").at("records").as_array()) {
    std::vector<std::string> keys;
    for (const auto& kv : r.as_object()) keys.emplace_back(kv.key());
    std::sort(keys.begin(), keys.end());
    // fields keeps only the named field; sequence, tag and timestamp are always kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"lost", "sequence", "tag", "timestamp"}));
  }
  // The metadata count here is 2, matching the requested limit.
  EXPECT_EQ(snapshot.at("latest").at("metadata").at("count").as_int64(), 2);
  // For an unknown tag both parts are empty.
  EXPECT_EQ(text("get_snapshot", R"({"tag":"X","type":"client"})"),
            R"({"latest":{"records":[]},"status":{}})");
}

TEST_F(ToolResults, RangeChangesAndSemantics) {
  // Records are stamped 10:00:00 plus n seconds.
  const auto window = ok("get_range", R"({"tag":"C","type":"client","from":"2026-08-15T10:00:01Z",)"
                                      R"("to":"2026-08-15T10:00:03Z","limit":5,"direction":"backward"})");
  // Both bounds are inclusive, and records come back ascending even with direction backward.
  EXPECT_EQ(seqs(window), (Seqs{1, 2, 3}));
  // Equal from and to select exactly the record stamped at that instant.
  EXPECT_EQ(seqs(ok("get_range", R"({"tag":"C","type":"client","from":"2026-08-15T10:00:02Z",)"
                                 R"("to":"2026-08-15T10:00:02Z"})")),
            (Seqs{2}));
  // A start after every record gives count 0 with metadata, unlike an unknown tag.
  const auto none = ok("get_range", R"({"tag":"C","type":"client","from":"2030-01-01T00:00:00Z"})");
  EXPECT_TRUE(none.at("records").as_array().empty());
  EXPECT_EQ(none.at("metadata").at("count").as_int64(), 0);
  EXPECT_EQ(text("get_range", R"({"tag":"X","type":"client"})"), R"({"records":[]})");

  // lost rises by 10 at sequence 3 and falls back (saturating: no match) at 4.
  const auto changes =
      ok("get_changes", R"({"tag":"C","type":"client","field":"lost","min_delta":5,"limit":9,)"
                        R"("fields":"delta"})");
  // Only the rise at 3 reaches min_delta 5. The timestamp is printed with nine fractional digits.
  EXPECT_EQ(boost::json::serialize(changes.at("records")),
            R"([{"delta":10,"sequence":3,"tag":"C","timestamp":"2026-08-15T10:00:03.000000000Z"}])");
  EXPECT_EQ(changes.at("metadata").at("count").as_int64(), 1);
  // max_sequence reports the buffer's newest sequence, 4, not the last match.
  EXPECT_EQ(changes.at("metadata").at("max_sequence").as_int64(), 4);
  EXPECT_EQ(text("get_changes", R"({"tag":"X","type":"server","field":"packets_sent"})"),
            R"({"records":[]})");

  // The document, whatever the arguments; no structured content.
  for (const char* args : {"", R"({"x":1})", R"([1])"}) {
    const auto reply = call_tool(store, "get_semantics", args);
    EXPECT_FALSE(reply.is_error());
    EXPECT_EQ(reply.text(), service::semantics_document());
    EXPECT_FALSE(reply.result->contains("structuredContent"));
    // Only content and isError: the document is never repeated as structured content.
    EXPECT_EQ(reply.result->size(), 2u);
  }
}

}  // namespace
}  // namespace kestrum::mcp_server

namespace kestrum::mcp_server {
namespace {

using namespace std::chrono_literals;

// With retry 0 the retry suffix is left out; with 5 the text ends "(retry_after_secs=5)".
std::string overloaded_text(std::uint64_t retry) {
  return retry == 0
             ? "Error: server overloaded, try again later"
             : "Error: server overloaded, try again later (retry_after_secs=" + std::to_string(retry) + ")";
}

// With both stores' request queues full every tool is refused at once as overloaded; when the
// stores are gone a waiting call is answered as an internal failure.
TEST(ToolOverload, FullQueuesAndAGoneStore) {
  // Each scenario runs twice, once with a retry hint and once without.
  for (const std::uint64_t retry : {5u, 0u}) {
    // The stores' side of the state runs on this io_context, which is never run, so nothing in
    // their queues is ever taken. It is on the heap so that it can be destroyed below.
    auto stalled = std::make_unique<boost::asio::io_context>();
    // Each store's request queue holds one request.
    auto state = service::testing::make_state(
        *stalled, StoreLimits{.handler_channel_size = 1, .retry_after_secs = retry});
    // Drives the tool coroutines only, apart from the stalled stores.
    boost::asio::io_context io;
    const auto start = [&](const char* tool, const char* args) {
      return boost::asio::co_spawn(io,
                                   service::testing::optional_of(handle_tools_call(
                                       state, true, boost::json::value(1), testing::params_of(tool, args))),
                                   boost::asio::use_future);
    };
    // These two take the one place in each store's queue and are never answered.
    auto waiting = start("get_latest", R"({"tag":"T","type":"client"})");
    // The server store's queue is filled as well, so tools on either type meet a full queue.
    auto waiting_server = start("get_status", R"({"tag":"T","type":"server"})");
    // poll runs whatever is ready without blocking, which is enough for both calls to enter the
    // queues.
    io.poll();
    ASSERT_NE(waiting.wait_for(0s), std::future_status::ready);

    const std::string collect_args = "{\"payload\":" + client_payload("T", 0) + "}";
    // Every tool except get_semantics, and both the client and the server store. The text field is
    // unused here.
    const RefusalCase busy[] = {
        {"collect", collect_args.c_str(), ""},
        {"list_tags", R"({"type":"both"})", ""},
        {"list_tags", R"({"type":"server"})", ""},
        {"get_latest", R"({"tag":"T","type":"server"})", ""},
        {"get_oldest", R"({"tag":"T","type":"client"})", ""},
        {"dump_tag", R"({"tag":"T","type":"client"})", ""},
        {"get_sequence", R"({"tag":"T","type":"client","seq":0})", ""},
        {"get_status", R"({"tag":"T","type":"client"})", ""},
        {"get_snapshot", R"({"tag":"T","type":"client"})", ""},
        {"get_range", R"({"tag":"T","type":"client"})", ""},
        {"get_changes", R"({"tag":"T","type":"server","field":"packets_sent"})", ""},
        {"get_overview", R"({"type":"both"})", ""},
        {"get_episodes", R"({"type":"client","field":"lost"})", ""},
        {"get_series", R"({"type":"client","tag_contains":"T","fields":"sent"})", ""},
    };
    for (const auto& c : busy) {
      auto refused = start(c.tool, c.arguments);
      io.poll();
      // Ready after a single poll, so the refusal comes at once, without waiting on the stalled
      // stores.
      ASSERT_EQ(refused.wait_for(0s), std::future_status::ready) << c.tool;
      const auto reply = reply_of(std::move(*refused.get()));
      EXPECT_TRUE(reply.is_error());
      EXPECT_EQ(reply.text(), overloaded_text(retry)) << c.tool;
    }

    // Destroying the stores' io_context makes the two queued calls end as internal storage errors.
    stalled.reset();
    // io ran out of work during the polls and stopped, so it must be restarted before running
    // again. run_for bounds the wait at 200 ms.
    io.restart();
    io.run_for(200ms);
    ASSERT_EQ(waiting.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(reply_of(std::move(*waiting.get())).text(), "Error: internal storage error");
    EXPECT_EQ(reply_of(std::move(*waiting_server.get())).text(), "Error: internal storage error");
  }
}

TEST(ToolOverload, FullTagTableNamesTheTag) {
  for (const std::uint64_t retry : {5u, 0u}) {
    // Room for one client tag: A fills the table and collect for B is refused with the tag named.
    // The retry suffix appears only for a nonzero retry.
    LiveStore store(StoreLimits{.client_tags = 1, .retry_after_secs = retry});
    store.post(client_payload("A", 0));
    const std::string args = "{\"payload\":" + client_payload("B", 0) + "}";
    const auto reply = call_tool(store, "collect", args);
    EXPECT_TRUE(reply.is_error());
    EXPECT_EQ(reply.text(),
              "Error: storage full for tag 'B': maximum concurrent tags reached" +
                  (retry == 0 ? std::string() : " (retry_after_secs=" + std::to_string(retry) + ")"));
  }
}

}  // namespace
}  // namespace kestrum::mcp_server
