/*
 * Builds the tools/list result text from the tool table. A catalogue made once holds each tool's
 * description and either its finished schema text or, for a tool with add_limits, its parsed
 * schema. Each call copies that parsed schema, lets the entry add the configured limits, and
 * serialises it, so the limits may differ between calls.
 */
#include "mcp_server/tool_list.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <string_view>
#include <utility>

#include "mcp_server/output_schemas.hpp"
#include "mcp_server/schema_literal.hpp"
#include "mcp_server/tool_table.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::mcp_server {
namespace {

namespace bj = boost::json;

// One tool as written on the wire, its input schema already compact and sorted; a schema that
// announces limits is kept parsed, to be completed per list.
struct Tool {
  std::string description;
  std::string input_schema;
  // Left empty for a tool whose schema has no limits; only an entry with add_limits fills it, and
  // only then is input_schema left empty.
  bj::object limitless_input;
};

std::array<Tool, kToolCount> build_catalogue() {
  std::array<Tool, kToolCount> tools;
  for (std::size_t i = 0; i < kToolCount; ++i) {
    const ToolEntry& entry = tool_table()[i];
    Tool& tool = tools[i];
    tool.description = entry.built_description ? entry.built_description() : std::string(entry.description);
    bj::object schema = schema_literal(entry.input_schema);
    if (entry.add_limits) {
      tool.limitless_input = std::move(schema);
    } else {
      tool.input_schema = json::serialize_sorted(bj::value(std::move(schema)));
    }
  }
  return tools;
}

}  // namespace

std::string tool_list_result_json(const ToolListLimits& limits) {
  // A function-local static, so it is built once on first use under the language's thread-safe
  // initialisation and shared by every later call.
  static const auto catalogue = build_catalogue();
  std::string out;
  out.reserve(24 * 1024);
  json::Writer w(out);
  w.begin_object().key("tools").begin_array();
  for (std::size_t i = 0; i < kToolCount; ++i) {
    const ToolEntry& entry = tool_table()[i];
    const Tool& tool = catalogue[i];
    // Members are written by hand in sorted key order (description, inputSchema, name,
    // outputSchema), to match the sorted schemas nested inside.
    w.begin_object().member("description", tool.description).key("inputSchema");
    if (entry.add_limits) {
      bj::object schema = tool.limitless_input;
      entry.add_limits(schema, limits);
      w.raw(json::serialize_sorted(bj::value(std::move(schema))));
    } else {
      w.raw(tool.input_schema);
    }
    w.member("name", entry.name);
    if (const auto output = output_schema_json(entry.name); !output.empty()) {
      w.key("outputSchema").raw(output);
    }
    w.end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace kestrum::mcp_server
