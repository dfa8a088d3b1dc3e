/*
 * Answers the Streamable HTTP transport without sessions. A POST passes a chain of gates (body
 * size, authentication, Accept, protocol version, UTF-8, JSON-RPC parse) before the dispatch, and
 * its status depends on whether the message had an id and whether the dispatch replied. GET only
 * authenticates and then writes keep-alive comments on a timer; DELETE only authenticates and
 * refuses.
 */
#include "mcp_server/streamable.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "mcp_server/dispatch.hpp"
#include "mcp_server/gates.hpp"
#include "mcp_server/log_target.hpp"
#include "mcp_server/result_text.hpp"
#include "platform/http/text_body.hpp"
#include "platform/text/utf8.hpp"

namespace kestrum::mcp_server {
namespace {

// A header value that holds other bytes than TAB and 0x20-0x7E counts as absent.
std::optional<std::string_view> visible_header(const http::Request& req, std::string_view name) {
  auto v = req.header(name);
  // Treating non-visible values as absent means such an Accept fails the check below and such a
  // version header falls back to the default.
  if (v && !http::is_visible_header_value(*v)) return std::nullopt;
  return v;
}

// A long result goes out as it is serialised (chunked once it passes the streaming threshold).
http::Response json_reply(unsigned status, JsonRpcResponse reply) {
  if (!reply.result_parts) return http::json_response(status, write_response(reply));
  return http::text_source_response(status, http::kApplicationJson, response_text(std::move(reply)));
}

}  // namespace

http::Task<http::Response> streamable_http_handler(std::shared_ptr<const McpServerState> state,
                                                   http::Request& req) {
  platform::Expected<std::string, http::Response> read = co_await req.read_body();
  if (!read) co_return std::move(read).error();
  const std::string body = std::move(read).value();
  MessageBody message(body);  // parsed once, by whichever of the gate and the reader needs it first

  // The size gate comes before authentication, so an oversized body gets 413 whatever its
  // credentials.
  if (!mcp_body_allowed(message)) co_return http::make_response(413);
  if (auto refused = mcp_auth_failure(*state, req.headers())) co_return std::move(*refused);

  const std::string_view accept = visible_header(req, "Accept").value_or("");
  // Both media types must be accepted even though replies here are never an event stream; for
  // example "application/json" alone gets 406.
  if (!accept_header_supports(accept, "application/json") ||
      !accept_header_supports(accept, "text/event-stream")) {
    log::debug(kMcpTarget, "MCP Streamable HTTP: Accept header missing required types", {{"accept", accept}});
    co_return http::text_response(406, "Not Acceptable");
  }

  const auto version = visible_header(req, "MCP-Protocol-Version");
  // An absent header is accepted as the older of the two supported versions; any value other than
  // those two is refused before the body is parsed.
  if (!version) {
    log::debug(kMcpTarget, "MCP Streamable HTTP: no MCP-Protocol-Version header, defaulting to 2025-03-26");
  } else if (*version != "2025-06-18" && *version != "2025-03-26") {
    log::debug(kMcpTarget, "MCP Streamable HTTP: unsupported protocol version", {{"proto_ver", *version}});
    co_return http::text_response(400, "Unsupported MCP protocol version");
  }

  // Invalid UTF-8 and unparsable JSON both answer 400 with a JSON-RPC parse error carrying a null
  // id.
  if (text::utf8_fault(body)) {
    co_return json_reply(400, JsonRpcResponse::failure(nullptr, kParseError, "Parse error: invalid UTF-8"));
  }
  auto request = read_request(message);
  if (!request) {
    log::debug(kMcpTarget, "MCP Streamable HTTP: JSON parse error", {{"error", request.error()}});
    co_return json_reply(400,
                         JsonRpcResponse::failure(nullptr, kParseError, "Parse error: " + request.error()));
  }

  std::optional<JsonRpcResponse> reply =
      co_await handle_mcp_request(state->app, request.value(), state->allow_collect);
  const JsonRpcRequest& msg = request.value();
  // Without an id the message is a notification: normally 202 with no body, but a tools/call sent
  // without an id that still produced a reply gets that reply with 400.
  if (!msg.id) {
    if (msg.method == "tools/call" && reply) co_return json_reply(400, std::move(*reply));
    log::debug(kMcpTarget, "MCP Streamable HTTP: notification", {{"method", msg.method}});
    co_return http::make_response(202);
  }
  // An id with no reply means a notification method was sent as a request, reported as Invalid
  // Request under the caller's id.
  if (!reply) {
    co_return json_reply(200, JsonRpcResponse::failure(*msg.id, kInvalidRequest,
                                                       "Invalid Request: notification method with id"));
  }
  co_return json_reply(200, std::move(*reply));
}

http::Task<http::Response> streamable_get_handler(std::shared_ptr<const McpServerState> state,
                                                  http::Request& req, std::chrono::milliseconds keepalive) {
  if (auto refused = mcp_auth_failure(*state, req.headers())) co_return std::move(*refused);
  log::debug(kMcpTarget, "MCP Streamable HTTP: GET SSE stream established");
  http::Response res;
  res.headers.set("Content-Type", "text/event-stream");
  res.headers.set("Cache-Control", "no-cache");
  res.headers.set("X-Accel-Buffering", "no");
  // Nothing but keep-alive comments is ever written, so each one follows a full interval of
  // silence. The wait is cancelled when the client leaves or the server drains.
  res.stream = http::make_stream([keepalive](http::StreamWriter& out) -> http::Task<void> {
    // With the default interval the first comment is written 15 seconds after the stream opens,
    // since the wait comes before each write.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (true) {
      timer.expires_after(keepalive);
      co_await timer.async_wait(boost::asio::use_awaitable);
      if (!co_await out.write(kKeepAliveComment)) co_return;
    }
  });
  co_return res;
}

http::Task<http::Response> streamable_delete_handler(std::shared_ptr<const McpServerState> state,
                                                     http::Request& req) {
  // Authentication comes first, so an unauthenticated DELETE sees the auth refusal rather than
  // 405.
  if (auto refused = mcp_auth_failure(*state, req.headers())) co_return std::move(*refused);
  co_return http::text_response(405, "Method Not Allowed");
}

}  // namespace kestrum::mcp_server
