#pragma once
// The output schemas that the tool list announces: for each tool, the JSON Schema of the
// "structuredContent" a successful call returns. Constant texts built once on first use;
// thread-safe.
#include <string_view>

namespace kestrum::mcp_server {

// The compact JSON text (keys sorted) of the output schema of `tool_name`; an empty view for
// get_semantics, which has none, and for a name that names no tool.
std::string_view output_schema_json(std::string_view tool_name);

}  // namespace kestrum::mcp_server
