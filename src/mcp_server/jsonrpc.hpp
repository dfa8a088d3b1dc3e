#pragma once
// The JSON-RPC 2.0 messages of the MCP server. A reply carries its result as finished compact
// JSON text, so tool results built from the query service's JSON are never parsed again; a long
// result is carried as a text produced piecewise, to be written as it is serialised.
// Plain values; not synchronised.
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/expected.hpp"
#include "platform/json/parse.hpp"
#include "service/answer_text.hpp"

namespace kestrum::mcp_server {

// Error codes of the replies this server builds.
inline constexpr std::int32_t kParseError = -32700;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kMethodNotFound = -32601;

// One incoming message. Any "jsonrpc" string is accepted; an absent or null "params" or "id" is
// none, and a message without id is a notification.
struct JsonRpcRequest {
  std::string jsonrpc;
  std::string method;
  std::optional<boost::json::value> params;
  std::optional<boost::json::value> id;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
};

// One reply. Exactly one of `result`, `result_parts` and `error` is set. On the wire its keys
// keep this order: "jsonrpc" (always "2.0"), "result", "error", "id".
struct JsonRpcResponse {
  std::optional<std::string> result;  // one complete compact JSON value, keys sorted
  // A long result (one complete compact JSON value, keys sorted) produced a part at a time.
  std::unique_ptr<service::AnswerText> result_parts;
  std::optional<JsonRpcError> error;
  boost::json::value id;  // a copy of the request's id; null when it had none

  static JsonRpcResponse success(boost::json::value id, std::string result_json) {
    JsonRpcResponse r;
    r.result = std::move(result_json);
    r.id = std::move(id);
    return r;
  }
  static JsonRpcResponse failure(boost::json::value id, std::int32_t code, std::string message) {
    JsonRpcResponse r;
    r.error = JsonRpcError{code, std::move(message)};
    r.id = std::move(id);
    return r;
  }
};

// A message body as it arrived, parsed as JSON at most once and only when first needed, so that
// the size gate and the message reader share one parse. The parse also notes whether the
// outermost object repeats one of the message's four keys, which lets a well-formed message be
// read without another pass over its text. Borrows the text, which must outlive it; not
// synchronised.
class MessageBody {
 public:
  explicit MessageBody(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  // The body's JSON value (nesting depth capped), or why it is not one, in the JSON reader's words.
  const platform::Expected<boost::json::value>& value();
  // Whether the parse saw each of "jsonrpc", "method", "params" and "id" at most once in the
  // outermost object. False when not known, which only costs the reader a pass over the text.
  bool message_keys_unique();

 private:
  void parse();

  std::string_view text_;
  std::optional<platform::Expected<boost::json::value>> parsed_;
  bool message_keys_unique_ = false;
};

// Reads one message: an object with the keys "jsonrpc" and "method" (strings) and optionally
// "params" and "id" (other keys ignored, a repeated known key refused), or an array of exactly
// those four values in that order. Nesting depth is capped. A failure reads like
// "missing field `method` at line 1 column 20".
platform::Expected<JsonRpcRequest> read_request(MessageBody& body);
// The same for a text not otherwise read.
platform::Expected<JsonRpcRequest> read_request(std::string_view text);

// The reply as compact JSON: "jsonrpc", "result", "error", "id" in that order, absent members
// left out; objects inside are written with sorted keys. A result produced piecewise is drained
// whole (from its start).
std::string write_response(const JsonRpcResponse& response);

// The same bytes produced a part at a time: a result produced piecewise is never whole in memory.
std::unique_ptr<service::AnswerText> response_text(JsonRpcResponse response);

}  // namespace kestrum::mcp_server
