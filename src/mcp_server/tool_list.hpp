#pragma once
// The tool list that tools/list answers: every tool with its description, input schema and
// output schema, in a fixed order. The constant parts are built once; thread-safe.
#include <cstdint>
#include <string>

namespace kestrum::mcp_server {

// The two configured limits that the get_series input schema announces (AppState's
// series_max_points and series_max_tags).
struct ToolListLimits {
  std::uint64_t series_max_points = 0;  // "maximum" of samples and limit
  std::uint64_t series_max_tags = 0;    // "maxItems" of tag and after
};

// The compact JSON text of the tools/list result: {"tools":[...]}, keys sorted.
std::string tool_list_result_json(const ToolListLimits& limits);

}  // namespace kestrum::mcp_server
