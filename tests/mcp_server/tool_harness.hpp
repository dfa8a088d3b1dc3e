#pragma once
// Runs tools/call in-process against a live store and takes its reply apart.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_server/output_schemas.hpp"
#include "mcp_server/tool_call.hpp"
#include "platform/json/writer.hpp"
#include "schema_check.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::mcp_server::testing {

// One tools/call reply: the tool result, or the JSON-RPC error.
struct ToolReply {
  boost::json::value id;
  std::optional<boost::json::object> result;
  std::optional<JsonRpcError> error;
  std::string raw;  // the result text as the server wrote it

  bool is_error() const { return result->at("isError").as_bool(); }
  std::string text() const { return std::string(result->at("content").at(0).at("text").as_string()); }
  const boost::json::value& structured() const { return result->at("structuredContent"); }
};

inline ToolReply reply_of(JsonRpcResponse response) {
  // A long result, produced piecewise, is taken whole here.
  if (response.result_parts) response.result = service::whole_text(*response.result_parts);
  ToolReply reply{std::move(response.id), std::nullopt, std::move(response.error), {}};
  if (response.result) {
    reply.raw = *response.result;
    reply.result = boost::json::parse(*response.result).as_object();
    // Every success carries its value twice: as text and as structured content, printed alike.
    if (const auto* sc = reply.result->if_contains("structuredContent")) {
      EXPECT_EQ(reply.text(), json::serialize_sorted(*sc));
    }
  }
  return reply;
}

inline boost::json::value params_of(std::string_view name, std::string_view arguments_json) {
  boost::json::object params;
  params["name"] = name;
  if (!arguments_json.empty()) params["arguments"] = boost::json::parse(arguments_json);
  return params;
}

// Calls tool `name` with the JSON text `arguments_json` (empty: no "arguments" member). A
// success's structured content must satisfy the tool's announced output schema, as clients
// check it.
inline ToolReply call_tool(service::testing::LiveStore& store, std::string_view name,
                           std::string_view arguments_json, bool allow_collect = true) {
  auto reply = reply_of(store.run(handle_tools_call(store.state(), allow_collect, boost::json::value(7),
                                                    params_of(name, arguments_json))));
  if (reply.result && !reply.is_error()) {
    const auto schema = output_schema_json(name);
    EXPECT_EQ(schema.empty(), name == "get_semantics") << name;
    if (!schema.empty()) {
      EXPECT_EQ(schema_violation(reply.structured(), boost::json::parse(schema).as_object()), "")
          << name << " " << arguments_json << " -> " << reply.raw;
    }
  }
  return reply;
}

}  // namespace kestrum::mcp_server::testing
