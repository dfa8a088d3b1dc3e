#pragma once
// The legacy two-endpoint SSE transport: GET /mcp/sse opens a session whose event stream first
// names the path to post to, POST /mcp/message/{session_id} hands a message to the dispatch and
// queues its reply on that session's stream. Each session has a bounded queue of 64 events; a
// reply that finds it full or closed drops the session. Handlers may run on any thread; the
// session table guards itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp_server/jsonrpc.hpp"
#include "mcp_server/state.hpp"
#include "platform/http/http.hpp"
#include "platform/sync/mailbox.hpp"
#include "service/answer_text.hpp"

namespace kestrum::mcp_server {

// One server-sent event ready for the wire: its text, or (a long reply) a text produced a part at
// a time as the session's stream writes it, so that no other event comes between its parts.
struct SseEvent {
  SseEvent(std::string whole) : text(std::move(whole)) {}  // NOLINT(google-explicit-constructor)
  explicit SseEvent(std::unique_ptr<service::AnswerText> produced) : parts(std::move(produced)) {}
  std::string text;
  std::unique_ptr<service::AnswerText> parts;
};

using EventQueue = platform::Mailbox<SseEvent>;
inline constexpr std::size_t kSessionQueueCapacity = 64;

// The table's value: the sending end of the session's queue. Dropping the last sending end
// ends the session's stream once what was queued has been delivered.
struct McpSession {
  EventQueue::Sender sender;
};

// One event: an optional "event" line, then "data: <data>", then an empty line.
std::string format_event(std::string_view data, std::string_view event = {});

// The event that carries `reply` as its data, the same bytes as format_event of its whole text.
SseEvent reply_event(JsonRpcResponse reply);

// 32 lowercase hex digits from 16 bytes of the operating system's random source; none when the
// source fails.
std::optional<std::string> new_session_id();

// Queues `event` without waiting; a full or closed queue drops the session from the table
// (DEBUG "MCP SSE reply channel full or closed — dropping session") and discards the event.
void try_reply(const McpServerState& state, const std::string& session_id, const EventQueue::Sender& sender,
               SseEvent event);

// 503 "Service Unavailable", with Retry-After unless `retry_after_secs` is 0.
http::Response session_capacity_response(std::uint64_t retry_after_secs);

// GET /mcp/sse.
http::Task<http::Response> sse_handler(std::shared_ptr<const McpServerState> state, http::Request& req);

// POST /mcp/message/{session_id}.
http::Task<http::Response> message_handler(std::shared_ptr<const McpServerState> state, http::Request& req);

}  // namespace kestrum::mcp_server
