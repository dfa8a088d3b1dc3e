// The tools/list answer: fourteen tools in their fixed order, byte-exact compact text with every
// object's keys ascending, well-formed schemas, the configured series limits, and the output
// schema lookup.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_server/output_schemas.hpp"
#include "mcp_server/tool_list.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::mcp_server {
namespace {

namespace bj = boost::json;

// The default limits: the first field (series_max_points) becomes the maximum of get_series'
// samples and limit, the second (series_max_tags) the maxItems of its tag and after. The pinned
// fixture must equal the list built from exactly these values.
constexpr ToolListLimits kDefaults{360, 4096};

// The wire order of the fourteen tools. Index 12 is get_series, which the limits test reaches by
// position. get_semantics is last and is the only tool without an outputSchema.
const std::vector<std::string_view> kOrder = {"collect",    "list_tags",    "get_latest",   "get_oldest",
                                              "dump_tag",   "get_sequence", "get_range",    "get_changes",
                                              "get_status", "get_snapshot", "get_overview", "get_episodes",
                                              "get_series", "get_semantics"};

// On a parse failure the test records the parser's message and goes on with a null value, so later
// lookups fail instead of the test stopping here.
bj::value parse(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? parsed.value() : bj::value();
}

// Linear search of the tools array; the first entry whose name matches wins.
const bj::object& tool(const bj::value& list, std::string_view name) {
  for (const auto& t : list.at("tools").as_array()) {
    if (t.at("name").as_string() == name) return t.as_object();
  }
  // A function-local static lives past the call, so the reference returned on a miss stays valid.
  // Lookups into it then fail visibly.
  static const bj::object none;
  ADD_FAILURE() << "no tool " << name;
  return none;
}

// The compact text of one tool entry, as it stands inside the list.
std::string entry_text(const bj::value& list, std::string_view name) {
  // Constructing the value copies the tool object, and serialize_sorted prints it compact with
  // sorted keys, as it appears in the list.
  return json::serialize_sorted(bj::value(tool(list, name)));
}

// Every object, at any depth, lists its keys in ascending byte order (the parser keeps the
// order of the text).
void expect_sorted_keys(const bj::value& v, const std::string& where) {
  // The path in `where` grows as the walk descends, for example ".tools[].inputSchema.properties",
  // so a failure names the object at fault.
  if (v.is_array()) {
    for (const auto& item : v.as_array()) expect_sorted_keys(item, where + "[]");
  } else if (v.is_object()) {
    // Each object is checked on its own; the order restarts with the object's first key, which has
    // nothing before it to compare with.
    std::string_view previous;
    bool first = true;
    for (const auto& kv : v.as_object()) {
      // Strict less-than, so two equal adjacent keys are reported as well as a descending pair.
      EXPECT_TRUE(first || previous < kv.key()) << where << ": " << kv.key() << " after " << previous;
      previous = kv.key();
      first = false;
      expect_sorted_keys(kv.value(), where + "." + std::string(kv.key()));
    }
  }
}

TEST(ToolList, MatchesThePinnedWireText) {
  // The fixture path comes from the build as KESTRUM_TOOL_LIST_FIXTURE. Binary mode keeps every
  // byte, including line endings, so any difference, even a trailing newline, fails the
  // comparison.
  std::ifstream in(KESTRUM_TOOL_LIST_FIXTURE, std::ios::binary);
  ASSERT_TRUE(in) << KESTRUM_TOOL_LIST_FIXTURE;
  const std::string fixture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(tool_list_result_json(kDefaults), fixture);
}

TEST(ToolList, FourteenToolsInOrderWithSortedCompactObjects) {
  const std::string text = tool_list_result_json(kDefaults);
  const bj::value list = parse(text);
  ASSERT_TRUE(list.is_object());
  // The result object holds "tools" and nothing else.
  EXPECT_EQ(list.as_object().size(), 1u);
  const auto& tools = list.at("tools").as_array();
  ASSERT_EQ(tools.size(), kOrder.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& t = tools[i].as_object();
    EXPECT_EQ(t.at("name").as_string(), kOrder[i]);
    std::vector<std::string_view> keys;
    // The parser keeps text order, so this one comparison checks both which keys the entry has and
    // their order.
    for (const auto& kv : t) keys.push_back(kv.key());
    const bool has_output = kOrder[i] != "get_semantics";
    std::vector<std::string_view> expected = {"description", "inputSchema", "name"};
    if (has_output) expected.push_back("outputSchema");
    EXPECT_EQ(keys, expected) << kOrder[i];
  }
  expect_sorted_keys(list, "");
  // Written again with sorted keys and no white space, the text comes back unchanged: it is
  // compact and every integer is plain.
  EXPECT_EQ(json::serialize_sorted(list), text);
}

TEST(ToolList, SchemasAreObjectSchemasWithDeclaredRequiredNames) {
  const bj::value list = parse(tool_list_result_json(kDefaults));
  for (const auto name : kOrder) {
    const auto& t = tool(list, name);
    const auto& input = t.at("inputSchema").as_object();
    EXPECT_EQ(input.at("type").as_string(), "object") << name;
    if (name == "get_semantics") {
      EXPECT_EQ(input.size(), 1u);
      EXPECT_FALSE(t.contains("outputSchema"));
      continue;
    }
    // get_semantics has been handled above. Every other tool's input schema has exactly these
    // three members, and each name in "required" must appear among its properties.
    EXPECT_EQ(input.size(), 3u) << name;  // type, properties, required and nothing else
    for (const auto& required : input.at("required").as_array()) {
      EXPECT_TRUE(input.at("properties").as_object().contains(required.as_string()))
          << name << " " << required;
    }
    const auto& output = t.at("outputSchema");
    EXPECT_EQ(output.at("type").as_string(), "object") << name;
    // The lookup used by tools/call and the schema announced in tools/list must agree byte for
    // byte, compared through the same sorted compact printing.
    EXPECT_EQ(output_schema_json(name), json::serialize_sorted(output)) << name;
  }
}

TEST(ToolList, SpotChecksAgainstTheDocumentedText) {
  const bj::value list = parse(tool_list_result_json(kDefaults));
  EXPECT_EQ(
      entry_text(list, "get_semantics"),
      R"({"description":"Return the full kestrum data-semantics reference document: tag naming )"
      R"(conventions, record field meanings, and interpretation rules.","inputSchema":{"type":"object"},)"
      R"("name":"get_semantics"})");
  EXPECT_EQ(
      entry_text(list, "get_latest"),
      R"({"description":"Get the newest records for a tag, ascending by sequence. An omitted limit defaults )"
      R"(to 1.","inputSchema":{"properties":{"limit":{"default":1,"minimum":1,"type":"integer"},"tag":)"
      R"({"description":"Tag to query","type":"string"},"type":{"enum":["client","server"],"type":"string"}},)"
      R"("required":["tag","type"],"type":"object"},"name":"get_latest","outputSchema":{"properties":)"
      R"({"metadata":{"additionalProperties":true,"description":"Buffer metadata (count, capacity, sequence )"
      R"(bounds, timestamps); present when the buffer is populated","type":"object"},"records":{"items":)"
      R"({"additionalProperties":true,"properties":{"sequence":{"type":"integer"},"tag":{"type":"string"},)"
      R"("timestamp":{"description":"RFC 3339 sender timestamp","type":"string"}},"required":["tag",)"
      R"("sequence","timestamp"],"type":"object"},"type":"array"}},"required":["records"],"type":"object"}})");

  // One side of the "both" answer: keys sorted, the required list in its own order.
  const auto& both = tool(list, "list_tags").at("outputSchema").at("oneOf").as_array().at(1);
  // Only object keys are sorted; arrays keep their order, so "required" stays tags before count.
  const std::string side =
      R"({"properties":{"count":{"type":"integer"},"tags":{"items":{"type":"string"},"type":"array"}},)"
      R"("required":["tags","count"],"type":"object"})";
  EXPECT_EQ(json::serialize_sorted(both.at("properties").at("client")), side);
  EXPECT_EQ(json::serialize_sorted(both.at("properties").at("server")), side);

  // The counter whitelist sentence, with its three em dashes of three bytes each.
  const auto& changes = tool(list, "get_changes").at("description").as_string();
  // size() counts bytes, not characters, so each of the three em dashes adds three. Any change to
  // the description's wording changes this total.
  EXPECT_EQ(changes.size(), 1086u);
  EXPECT_NE(std::string_view(changes).find(
                "outside it. field must be a cumulative counter: client — sent, received, lost, reordered, "
                "duplicated, too_low, too_high, send_error, recv_error, icmp_port_unreachable, "
                "icmp_host_unreachable, icmp_network_unreachable; server — packets_received, packets_sent, "
                "invalid_key, decode_error, recv_error, send_error. RTT fields are gauges, not counters, and "
                "are rejected. Use direction=backward"),
            std::string_view::npos);

  // The timestamp column describes its items, not itself; t0 alone is nullable.
  const auto& entry = tool(list, "get_series").at("outputSchema").at("properties").at("series").at("items");
  const auto& timestamp = entry.at("properties").at("timestamp").as_object();
  EXPECT_FALSE(timestamp.contains("description"));
  EXPECT_TRUE(timestamp.at("items").as_object().contains("description"));
  // The type is a two-element array, and the array keeps its order when printed.
  EXPECT_EQ(json::serialize_sorted(entry.at("properties").at("t0").at("type")), R"(["string","null"])");
}

TEST(ToolList, ChangesRecordsDifferOnlyByTheRequiredDelta) {
  bj::value changes = parse(output_schema_json("get_changes"));
  auto& item = changes.at("properties").at("records").at("items").as_object();
  // erase returns how many members it removed, so 1 proves delta was present exactly once.
  EXPECT_EQ(item.at("properties").as_object().erase("delta"), 1u);
  auto& required = item.at("required").as_array();
  // delta must be the last required name; after it is popped, the remaining schema must equal
  // get_latest's, which shows delta is the only difference.
  ASSERT_EQ(required.back().as_string(), "delta");
  required.pop_back();
  EXPECT_EQ(json::serialize_sorted(changes), output_schema_json("get_latest"));
  // The other record tools share get_latest's output schema exactly.
  for (const auto name : {"get_oldest", "dump_tag", "get_sequence", "get_range"}) {
    EXPECT_EQ(output_schema_json(name), output_schema_json("get_latest")) << name;
  }
}

TEST(ToolList, SeriesInputCarriesTheConfiguredLimitsAndNothingElseChanges) {
  struct Case {
    ToolListLimits limits;
    std::string points;
    std::string tags;
  };
  // The uint64 maximum must print as its full decimal digits, with no exponent and no wrap to a
  // negative value.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<Case> cases = {
      {kDefaults, "360", "4096"},
      {{100, 8}, "100", "8"},
      {{max, 1}, "18446744073709551615", "1"},
  };
  bj::value reference = parse(tool_list_result_json(kDefaults));
  for (const auto& c : cases) {
    const std::string text = tool_list_result_json(c.limits);
    bj::value list = parse(text);
    // Position 12 is get_series in kOrder.
    auto& props = list.at("tools").as_array().at(12).at("inputSchema").at("properties").as_object();
    for (const char* key : {"samples", "limit"}) {
      EXPECT_EQ(json::serialize_sorted(props.at(key).at("maximum")), c.points) << key;
    }
    for (const char* key : {"tag", "after"}) {
      EXPECT_EQ(json::serialize_sorted(props.at(key).at("maxItems")), c.tags) << key;
    }
    // With the limits put back to the defaults, the list is the default list.
    for (const char* key : {"samples", "limit"})
      props[key].as_object()["maximum"] = kDefaults.series_max_points;
    for (const char* key : {"tag", "after"}) props[key].as_object()["maxItems"] = kDefaults.series_max_tags;
    EXPECT_EQ(json::serialize_sorted(list), json::serialize_sorted(reference));
  }
}

TEST(ToolList, OutputSchemaLookup) {
  // get_semantics is listed but has no output schema. Lookups are exact: "Collect" and the empty
  // name also give empty text.
  EXPECT_TRUE(output_schema_json("get_semantics").empty());
  EXPECT_TRUE(output_schema_json("Collect").empty());
  EXPECT_TRUE(output_schema_json("").empty());
  EXPECT_EQ(output_schema_json("collect"),
            R"({"properties":{"sequence":{"type":"integer"},"status":{"type":"string"}},)"
            R"("required":["status","sequence"],"type":"object"})");
  EXPECT_EQ(output_schema_json("get_status"),
            R"({"properties":{"metadata":{"additionalProperties":true,"type":"object"},"status":)"
            R"({"additionalProperties":true,"description":"Window-delta counters plus tag and type",)"
            R"("type":"object"}},"type":"object"})");
}

}  // namespace
}  // namespace kestrum::mcp_server
