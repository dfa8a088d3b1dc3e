#pragma once
// The three builders of MCP tool results: a success carrying a query's JSON value both as text
// and as structured content, a refusal with its message, and a failed query-service operation.
// Pure functions: thread-safe.
#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "mcp_server/jsonrpc.hpp"
#include "service/answer_text.hpp"
#include "service/service_error.hpp"

namespace kestrum::mcp_server {

// {"content":[{"text":T,"type":"text"}],"isError":false,"structuredContent":V}, where V is
// `value_json` (one complete compact JSON value, keys sorted) and T the same text as a string.
JsonRpcResponse mcp_success(boost::json::value id, std::string_view value_json);
// A value longer than this is not built whole into the result but written as it is serialised.
inline constexpr std::size_t kWholeResultLimit = 64 * 1024;

// The same result over an answer produced piecewise: built whole (in `result`) when the value's
// text comes to at most kWholeResultLimit bytes, otherwise carried in `result_parts`, which
// produces the same bytes a part at a time.
JsonRpcResponse mcp_success(boost::json::value id, std::unique_ptr<service::AnswerText> value);

// {"content":[{"text":"Error: " + message,"type":"text"}],"isError":true}.
JsonRpcResponse mcp_error(boost::json::value id, std::string_view message);

// mcp_error with the message of a failed operation (see failure_message).
JsonRpcResponse mcp_failure(boost::json::value id, const service::ServiceError& error);

// What a client is told of a failed operation: an invalid request's message unchanged; an
// overload's message, with ", try again later" after the bare "server overloaded" and
// " (retry_after_secs=N)" unless N is 0; "internal storage error" for anything internal.
std::string failure_message(const service::ServiceError& error);

// The result object of a tool that answers plain text only (no structured content).
std::string text_result_json(std::string_view text);

}  // namespace kestrum::mcp_server
