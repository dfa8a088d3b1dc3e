/*
 * Runs the two-endpoint SSE sessions. sse_handler makes a random id, enters an EventQueue sender
 * into the shared SessionTable and returns a stream that drains the receiver, starting with the
 * endpoint event. message_handler finds the session by id, copies its sender, dispatches the
 * message and pushes the reply through try_reply. A session leaves the table when a push fails or
 * its stream is destroyed; with the table's sender gone, the stream ends once the queue drains.
 */
#include "mcp_server/sse.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app_state.hpp"
#include "mcp_server/dispatch.hpp"
#include "mcp_server/gates.hpp"
#include "mcp_server/jsonrpc.hpp"
#include "mcp_server/log_target.hpp"
#include "mcp_server/result_text.hpp"
#include "platform/http/text_body.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace kestrum::mcp_server {
namespace {

// Whether the table held `id`.
bool remove_session(SessionTable& table, const std::string& id) {
  // Declared before the lock so it is destroyed after the lock is released: dropping the session's
  // sender, and whatever that wakes, happens outside the critical section.
  std::shared_ptr<McpSession> gone;  // released after the lock
  std::unique_lock lock(table.lock);
  const auto it = table.sessions.find(id);
  if (it == table.sessions.end()) return false;
  gone = std::move(it->second);
  table.sessions.erase(it);
  return true;
}

// Owned by a session's event stream: when the stream is destroyed (the client left, the server
// drained, or the queue ran dry) the session leaves the table if it is still there.
class SessionCleanup {
 public:
  SessionCleanup(std::shared_ptr<SessionTable> table, std::string id)
      : table_(std::move(table)), id_(std::move(id)) {}
  SessionCleanup(const SessionCleanup&) = delete;
  SessionCleanup& operator=(const SessionCleanup&) = delete;
  ~SessionCleanup() {
    if (remove_session(*table_, id_))
      log::debug(kMcpTarget, "MCP SSE session cleaned up on disconnect", {{"session", id_}});
  }

 private:
  std::shared_ptr<SessionTable> table_;
  std::string id_;
};

std::uint64_t retry_after(const McpServerState& state) {
  // No application state gives 0, which leaves out Retry-After.
  return state.app ? state.app->retry_after_secs : 0;
}

}  // namespace

std::string format_event(std::string_view data, std::string_view event) {
  std::string out;
  // The 16 extra bytes cover "event: ", its newline, "data: " and the closing blank line. For
  // example data "x" with event "endpoint" gives "event: endpoint\ndata: x\n\n".
  out.reserve(data.size() + event.size() + 16);
  if (!event.empty()) {
    out.append("event: ").append(event).push_back('\n');
  }
  out.append("data: ").append(data).append("\n\n");
  return out;
}

std::optional<std::string> new_session_id() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may fill fewer bytes than asked or be interrupted; the loop keeps going until all
    // 16 are filled, retrying on EINTR and giving up on any other error.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 0xF]);
  }
  return id;
}

SseEvent reply_event(JsonRpcResponse reply) {
  // A reply without streamed result parts is serialised whole; otherwise its text is framed with
  // the same prefix and suffix format_event uses, produced part by part.
  if (!reply.result_parts) return format_event(write_response(reply));
  return SseEvent(std::make_unique<FramedText>("data: ", response_text(std::move(reply)), "\n\n"));
}

void try_reply(const McpServerState& state, const std::string& session_id, const EventQueue::Sender& sender,
               SseEvent event) {
  auto pushed = sender.try_push(std::move(event));
  if (pushed.ok()) return;
  const std::string_view channel = pushed.status == platform::PushStatus::Full ? "full" : "closed";
  log::debug(kMcpTarget, "MCP SSE reply channel full or closed — dropping session",
             {{"session", session_id}, {"channel", channel}});
  // Removing the table's entry drops its sender, so once the caller's copy is gone the stream
  // finishes what is queued and ends.
  remove_session(*state.sessions, session_id);
}

http::Response session_capacity_response(std::uint64_t retry_after_secs) {
  http::Response res = http::text_response(503, "Service Unavailable");
  if (retry_after_secs != 0) res.headers.set("Retry-After", std::to_string(retry_after_secs));
  return res;
}

http::Task<http::Response> sse_handler(std::shared_ptr<const McpServerState> state, http::Request& req) {
  // Authentication is checked before any queue or id is made, so a refused request leaves no
  // session.
  if (auto refused = mcp_auth_failure(*state, req.headers())) co_return std::move(*refused);

  auto [sender, receiver] = EventQueue::make(kSessionQueueCapacity);
  const std::optional<std::string> id = new_session_id();
  if (!id) co_return http::make_response(500);

  std::size_t count = 0;
  bool full = false;
  {
    std::shared_ptr<McpSession> replaced;  // released after the lock
    std::unique_lock lock(state->sessions->lock);
    auto& sessions = state->sessions->sessions;
    count = sessions.size();
    // Counting and inserting under one exclusive lock keeps the cap exact: with the default 1024,
    // a table already holding 1024 sessions refuses the next.
    full = count >= state->max_sessions;
    if (!full) {
      auto session = std::make_shared<McpSession>(McpSession{sender});
      auto [it, inserted] = sessions.try_emplace(*id, session);
      // An id already present is taken over by the new session; the old one's sender is released
      // after the lock, ending its stream once drained.
      if (!inserted) {
        replaced = std::move(it->second);
        it->second = std::move(session);
      }
    }
  }
  if (full) {
    log::debug(kMcpTarget, "MCP SSE session rejected — session map at capacity",
               {{"session_count", count}, {"max_sessions", state->max_sessions}});
    co_return session_capacity_response(retry_after(*state));
  }
  log::debug(kMcpTarget, "MCP SSE session established", {{"session", *id}});

  try_reply(*state, *id, sender, format_event("/mcp/message/" + *id, "endpoint"));
  sender = EventQueue::Sender();  // the table's entry is now the only long-lived sending end

  http::Response res;
  res.headers.set("Content-Type", "text/event-stream");
  res.headers.set("Cache-Control", "no-cache");
  auto cleanup = std::make_unique<SessionCleanup>(state->sessions, *id);
  // The stream ends when every sending end is gone and the queue is drained; the connection
  // cancels it earlier when the client leaves or the server drains. Destroying it (even unrun,
  // as for HEAD) removes the session.
  res.stream = http::make_stream([receiver = std::move(receiver), cleanup = std::move(cleanup)](
                                     http::StreamWriter& out) mutable -> http::Task<void> {
    while (true) {
      std::optional<SseEvent> event = co_await receiver.async_pop();
      if (!event) co_return;
      if (!event->parts) {
        if (!co_await out.write(event->text)) co_return;
        continue;
      }
      // The whole event is written before the next is taken, so nothing comes between its parts.
      if (!co_await http::write_parts(*event->parts, out)) co_return;
    }
  });
  co_return res;
}

http::Task<http::Response> message_handler(std::shared_ptr<const McpServerState> state, http::Request& req) {
  // The id is percent-decoded with '+' kept literal, then must be valid UTF-8 before any lookup.
  const std::string session_id =
      text::percent_decode(req.param("session_id").value_or(""), /*plus_is_space=*/false);
  if (text::utf8_fault(session_id)) {
    co_return http::text_response(400, "Invalid URL: Invalid UTF-8 in `session_id`");
  }

  platform::Expected<std::string, http::Response> read = co_await req.read_body();
  if (!read) co_return std::move(read).error();
  const std::string body = std::move(read).value();
  MessageBody message(body);  // parsed once, by whichever of the gate and the reader needs it first
  // The size gate runs before authentication, so an oversized body is refused with 413 even
  // without valid credentials.
  if (!mcp_body_allowed(message)) co_return http::make_response(413);
  if (auto refused = mcp_auth_failure(*state, req.headers())) co_return std::move(*refused);

  EventQueue::Sender sender;
  {
    // A shared lock suffices for the lookup; the sender is copied out so the lock is released
    // before the dispatch below suspends.
    std::shared_lock lock(state->sessions->lock);
    const auto& sessions = state->sessions->sessions;
    const auto it = sessions.find(session_id);
    if (it == sessions.end()) {
      log::debug(kMcpTarget, "MCP session not found", {{"session", session_id}});
      lock.unlock();
      co_return http::text_response(404, "Session not found");
    }
    sender = it->second->sender;
  }

  std::optional<JsonRpcResponse> reply;
  // Parse failures are answered with a null id, since no request id could be read.
  if (text::utf8_fault(body)) {
    reply = JsonRpcResponse::failure(nullptr, kParseError, "Parse error: invalid UTF-8");
  } else if (auto request = read_request(message); !request) {
    reply = JsonRpcResponse::failure(nullptr, kParseError, "Parse error: " + request.error());
  } else {
    reply = co_await handle_mcp_request(state->app, request.value(), state->allow_collect);
  }
  if (reply) try_reply(*state, session_id, sender, reply_event(std::move(*reply)));
  // The HTTP answer is 200 for any found session; the JSON-RPC reply travels on the event stream,
  // and a message that produces no reply queues nothing.
  co_return http::make_response(200);
}

}  // namespace kestrum::mcp_server
