#pragma once
// The table of the MCP tools: each tool's name, description, input schema, output schema and
// handler, in the order tools/list announces them. tools/list and tools/call both read it, so a
// new tool is one entry here and one handler. A constant table; thread-safe.
#include <boost/json/object.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "mcp_server/tool_list.hpp"
#include "mcp_server/tools.hpp"

namespace kestrum::mcp_server {

inline constexpr std::size_t kToolCount = 14;

struct ToolEntry {
  std::string_view name = {};
  std::string_view description = {};
  // Set instead of `description` where the text is built from lists kept elsewhere.
  std::string (*built_description)() = nullptr;
  std::string_view input_schema = {};  // a JSON literal; written sorted and compact
  // Set where the input schema also announces configured limits: adds them to the parsed literal.
  void (*add_limits)(boost::json::object& schema, const ToolListLimits& limits) = nullptr;
  // The schema of the structured content a success carries; none for a tool that answers text.
  boost::json::object (*output_schema)() = nullptr;
  ToolHandler handler = nullptr;
  // Whether a call may carry a body past the small unread limit (many tags and cursors).
  bool long_body = false;
};

// Every tool, in tools/list order.
const std::array<ToolEntry, kToolCount>& tool_table();

// The position in the table of the tool named exactly `name`; kToolCount when none is.
std::size_t tool_index(std::string_view name);

}  // namespace kestrum::mcp_server
