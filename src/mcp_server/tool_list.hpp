#pragma once
// The tool list that tools/list answers: every tool with its description, input schema and
// output schema, in a fixed order. Built once; thread-safe.
#include <string_view>

namespace kestrum::mcp_server {

// The compact JSON text of the tools/list result: {"tools":[...]}, keys sorted.
std::string_view tool_list_result_json();

}  // namespace kestrum::mcp_server
