// The overview, episodes and series tools over a live store: first refusals, results and the
// series call permits.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_state.hpp"
#include "tool_harness.hpp"

namespace kestrum::mcp_server {
namespace {

using service::testing::client_payload;
using service::testing::LiveStore;
using service::testing::server_payload;
using testing::call_tool;

TEST(FleetTools, FirstRefusal) {
  LiveStore store;
  std::string twenty_tags;
  // Builds twenty quoted tags, T00 to T19, joined by commas, with no comma before the first.
  for (int i = 0; i < 20; ++i) twenty_tags += fmt::format("{}\"T{:02}\"", i ? "," : "", i);
  // Twenty tags, 61 samples and nine fields make a request that the series tool refuses by its
  // cell maximum; the expected message reports 12000 cells against 10000.
  const std::string oversize = R"({"type":"client","samples":61,"tag":[)" + twenty_tags +
                               R"(],"fields":"sent,received,lost,reordered,duplicated,too_low,too_high,)"
                               R"(send_error,recv_error"})";
  // Several cases carry more than one fault, so the message shows which check comes first: on
  // episodes an unknown type wins over a bad samples value, and a non-string tag_contains wins
  // over an unknown kind. On overview, empty arguments, a null type and an array all read as a
  // missing type, while series answers the empty and array forms with the body-object message. A
  // boolean samples is refused as not a string, yet 1.5 reaches the positive-integer check.
  const struct {
    const char* tool;
    std::string arguments;
    const char* text;
  } cases[] = {
      {"get_overview", "", "missing required argument: type"},
      {"get_overview", R"({"type":null})", "missing required argument: type"},
      {"get_overview", R"(["type"])", "missing required argument: type"},
      {"get_overview", R"({"type":1})", "argument 'type' must be a string"},
      {"get_overview", R"({"type":"all"})", "invalid type 'all': must be 'client', 'server', or 'both'"},
      {"get_overview", R"({"type":"client","samples":true})", "argument 'samples' must be a string"},
      {"get_overview", R"({"type":"client","samples":1.5})", "samples must be a positive integer"},
      {"get_overview", R"({"type":"client","samples":5,"to":"2026-08-15T10:00:00Z"})",
       "samples cannot be combined with from or to"},
      {"get_episodes", "", "missing required argument: type"},
      {"get_episodes", R"({"type":"client","tag_contains":false,"kind":"x"})",
       "argument 'tag_contains' must be a string"},
      {"get_episodes", R"({"type":"x","samples":"bad"})",
       "invalid type 'x': must be 'client', 'server', or 'both'"},
      {"get_episodes", R"({"type":"client","kind":3})",
       "invalid kind '3': must be 'counter', 'gauge', or 'session'"},
      {"get_episodes", R"({"type":"client","kind":"counter"})", "missing required argument: field"},
      {"get_series", "", "request body must be a JSON object"},
      {"get_series", R"([1])", "request body must be a JSON object"},
      {"get_series", R"({"type":"both","tag":"A","fields":"sent"})",
       "invalid type 'both': must be 'client' or 'server'"},
      {"get_series", R"({"type":"client","tag":"A","after":"A:1","fields":"sent"})",
       "tag cannot be combined with after"},
      {"get_series", R"({"type":"client","tag":"A","limit":5,"fields":"sent"})",
       "limit cannot be combined with tag"},
      {"get_series", R"({"type":"client","tag_contains":"ab.c","fields":"sent"})",
       "tag_contains contains invalid character: '.'"},
      {"get_series", R"({"type":"client","tag":"A","fields":"uptime_ms"})", "unknown field 'uptime_ms'"},
      {"get_series", R"({"type":"client","after":"a:5,a:7","fields":"sent"})", "duplicate tag in after: 'a'"},
      {"get_series", oversize, "cells 12000 exceeds maximum 10000 (configure mcp.series_max_cells to raise)"},
  };
  for (const auto& c : cases) {
    const auto reply = call_tool(store, c.tool, c.arguments);
    // Every refusal is flagged as an error, and its text is the expected message prefixed with
    // Error: .
    EXPECT_TRUE(reply.is_error()) << c.tool << " " << c.arguments;
    EXPECT_EQ(reply.text(), std::string("Error: ") + c.text) << c.tool << " " << c.arguments;
  }
}

// Results are checked against the announced output schemas by the harness.
TEST(FleetTools, Results) {
  LiveStore store;
  // Six client records for C take sequences 0 to 5 and pass 10 as the third argument only at i ==
  // 3; the episodes query on lost expects a single episode starting at sequence 3.
  for (int i = 0; i < 6; ++i) store.post(client_payload("C", i, i == 3 ? 10 : 0));
  store.post(server_payload("S", 1));

  const auto overview = call_tool(store, "get_overview", R"({"type":"both","samples":10})");
  ASSERT_FALSE(overview.is_error()) << overview.text();
  // The two kinds together hold C and S, hence a count of 2.
  EXPECT_EQ(overview.structured().at("count").as_int64(), 2);
  EXPECT_EQ(call_tool(store, "get_overview", R"({"type":"client","tag":"NOPE"})").text(),
            R"({"count":0,"evicted":[],"rows":[]})");

  const auto episodes = call_tool(store, "get_episodes", R"({"type":"client","field":"lost"})");
  ASSERT_FALSE(episodes.is_error()) << episodes.text();
  EXPECT_EQ(episodes.structured().at("count").as_int64(), 1);
  EXPECT_EQ(episodes.structured().at("episodes").at(0).at("start_sequence").as_int64(), 3);

  const auto series =
      call_tool(store, "get_series", R"({"type":"client","tag":["C","NOPE"],"fields":["lost","sent"]})");
  ASSERT_FALSE(series.is_error()) << series.text();
  // An unknown tag is listed under missing rather than failing the call, and fields come back in
  // the requested order.
  EXPECT_EQ(boost::json::serialize(series.structured().at("missing")), R"(["NOPE"])");
  EXPECT_EQ(boost::json::serialize(series.structured().at("fields")), R"(["lost","sent"])");
  EXPECT_EQ(series.structured().at("series").at(0).at("sequence").as_array().size(), 5u);
  const auto selected =
      call_tool(store, "get_series", R"({"type":"client","tag_contains":"Z","fields":"sent"})");
  // A tag_contains that matches no tag answers with every list empty.
  EXPECT_EQ(selected.text(), R"({"busy":[],"failed":[],"fields":["sent"],"missing":[],"series":[]})");
}

// With every series call permit taken, a valid call is refused as overloaded, an invalid one
// still gets its own message.
TEST(FleetTools, SeriesCallPermits) {
  LiveStore store;
  std::vector<CallPermit> held;
  // try_acquire is called until it yields nothing, so every series call permit ends up held here.
  while (auto permit = store.state()->series_budgets.call_permits->try_acquire())
    held.push_back(std::move(*permit));
  // A valid call is then refused as overloaded, with retry_after_secs=5 in the message.
  EXPECT_EQ(call_tool(store, "get_series", R"({"type":"client","tag":"C","fields":"sent"})").text(),
            "Error: server overloaded, try again later (retry_after_secs=5)");
  // An invalid field is still reported as such, so argument checks run before a permit is sought.
  EXPECT_EQ(call_tool(store, "get_series", R"({"type":"client","tag":"C","fields":"bogus"})").text(),
            "Error: unknown field 'bogus'");
  held.clear();
  // Once held is cleared, the same valid call succeeds.
  EXPECT_FALSE(call_tool(store, "get_series", R"({"type":"client","tag":"C","fields":"sent"})").is_error());
}

}  // namespace
}  // namespace kestrum::mcp_server
