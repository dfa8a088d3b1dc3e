#pragma once
// The output schemas that the tool list announces: for each kind of answer, the JSON Schema of the
// "structuredContent" a successful call returns. The builders are what the tool table names; the
// texts are built once on first use. Thread-safe.
#include <boost/json/object.hpp>

#include <string_view>

namespace kestrum::mcp_server {

boost::json::object collect_output_schema();
// One tag list, or both record types' lists.
boost::json::object tags_output_schema();
// A record answer: {"records": [...]}, with "metadata" when the buffer is populated.
boost::json::object records_output_schema();
// A record answer whose every record carries the watched counter's "delta".
boost::json::object changes_output_schema();
boost::json::object status_output_schema();
boost::json::object snapshot_output_schema();
boost::json::object overview_output_schema();
boost::json::object episodes_output_schema();
boost::json::object series_output_schema();

// The compact JSON text (keys sorted) of the output schema of `tool_name`; an empty view for
// get_semantics, which has none, and for a name that names no tool.
std::string_view output_schema_json(std::string_view tool_name);

}  // namespace kestrum::mcp_server
