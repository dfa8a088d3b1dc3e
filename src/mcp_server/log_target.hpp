#pragma once
// The log target of every event the MCP server emits, so that a filter such as
// "kestrum::mcp_server=debug" reaches all of them. A constant; thread-safe.
#include <string_view>

namespace kestrum::mcp_server {

inline constexpr std::string_view kMcpTarget = "kestrum::mcp_server";

}  // namespace kestrum::mcp_server
