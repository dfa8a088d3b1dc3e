// The legacy SSE transport: sessions, their endpoint event, replies queued on the stream, the
// capacity refusal, a full queue dropping its session, and clean-up when a stream goes away.
#include "mcp_server/sse.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <regex>
#include <string>
#include <thread>

#include "harness.hpp"
#include "mcp_server/router.hpp"
#include "platform/http/server.hpp"

namespace kestrum::mcp_server {
namespace {

using testing::Call;
using testing::header;
using testing::LiveApp;
using testing::respond;
using namespace std::chrono_literals;

// The ping with id 1; its JSON-RPC reply is an empty result carrying the same id, and that reply
// is what the stream events below are compared against.
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";

// Keeps the router and a handle to its session table side by side, so sessions can still be
// counted after the state has been moved into the router.
struct Listener {
  explicit Listener(std::shared_ptr<const AppState> app, std::uint64_t max_sessions = 1024) {
    // The cap defaults to 1024, far above what these tests open; only the capacity test passes 2
    // to reach it.
    auto state = McpServerState::with_max_sessions(std::move(app), false, max_sessions);
    // The table pointer must be copied before `state` is moved into build_router, since the
    // moved-from state can no longer be read.
    table = state.sessions;
    router = build_router(std::move(state));
  }
  // Counts under a shared lock because the router's handlers add and remove entries in the same
  // table.
  std::size_t sessions() const {
    std::shared_lock lock(table->lock);
    return table->sessions.size();
  }
  std::shared_ptr<SessionTable> table;
  http::Service router;
};

// Opens a session; the response keeps its stream (and so the session) alive.
std::pair<http::Response, std::string> open_session(const Listener& l) {
  // respond hands back the response with its event stream still open; the new session lives
  // exactly as long as this Response does.
  http::Response res = respond(l.router, {"GET", "/mcp/sse", {}, ""});
  EXPECT_EQ(res.status, 200u);
  std::string id;
  // The table's lock guards `sessions`, so the key is read while it is held.
  std::shared_lock lock(l.table->lock);
  for (const auto& [k, v] : l.table->sessions) id = k;  // the newest is found by the caller's count
  return {std::move(res), id};
}

// Posts a message to one session's endpoint; extra headers such as credentials are passed through
// unchanged.
http::Response post_to(const Listener& l, const std::string& id, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
  return respond(l.router, {"POST", "/mcp/message/" + id, std::move(headers), std::move(body)});
}

// Each POST is answered 200 with an empty body, and its JSON-RPC reply, if any, travels only as a
// data event on the stream, after the endpoint event that always comes first.
TEST(SseTransport, SessionStartsWithItsEndpointAndCarriesReplies) {
  testing::LogCapture logs("debug");
  LiveApp app;
  Listener l(app.state());
  auto [stream, id] = open_session(l);
  // Ids are 32 lowercase hex characters; the assertion stops here rather than building URLs from a
  // malformed id.
  ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(header(stream, "Content-Type"), "text/event-stream");
  EXPECT_EQ(header(stream, "Cache-Control"), "no-cache");

  // Each body is paired with the event it should add: a notification adds none, a ping without id
  // is answered with a null id, and bodies that fail to parse produce a -32700 error event instead
  // of an HTTP error.
  const struct {
    std::string body;
    std::optional<std::string> event;
  } posts[] = {
      {kPing, R"({"jsonrpc":"2.0","result":{},"id":1})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{},"id":null})"},
      {"{\"x\":\"\xFF\"}",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: invalid UTF-8"},"id":null})"},
      {"[1]",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: invalid type: integer `1`, expected a string at line 1 column 2"},"id":null})"},
  };
  // The first event names this session's message URL, so the expected list starts with it.
  std::vector<std::string> expected = {"event: endpoint\ndata: /mcp/message/" + id + "\n\n"};
  for (const auto& p : posts) {
    const auto res = post_to(l, id, p.body);
    EXPECT_EQ(res.status, 200u) << p.body;
    EXPECT_EQ(res.body, "") << p.body;
    EXPECT_EQ(header(res, "Content-Type"), "<none>") << p.body;
    // Posts whose event is std::nullopt add nothing, so the list grows only for posts that yield a
    // reply.
    if (p.event) expected.push_back("data: " + *p.event + "\n\n");
  }
  // drain reads exactly expected.size() events, and their order must match the order of the posts.
  EXPECT_EQ(testing::drain(stream, expected.size()), expected);

  // Dropping the stream (the client left) removes the session; its POSTs then find nothing.
  EXPECT_EQ(logs.count("MCP SSE session established"), 1u);
  // Replacing the Response destroys its stream, which is the disconnect; the count is zero right
  // afterwards, so clean-up runs during the destruction itself.
  stream = http::Response{};
  EXPECT_EQ(l.sessions(), 0u);
  EXPECT_EQ(logs.count("MCP SSE session cleaned up on disconnect"), 1u);
  const auto gone = post_to(l, id, kPing);
  EXPECT_EQ(gone.status, 404u);
  EXPECT_EQ(gone.body, "Session not found");
  EXPECT_EQ(logs.count("MCP session not found"), 1u);
}

// With a secret set, opening a stream also needs credentials, and a refused GET must leave no
// session behind.
TEST(SseTransport, MessageChecksComeInOrder) {
  LiveApp app("pw");
  Listener l(app.state());
  const auto creds = std::pair<std::string, std::string>{"Authorization", "Basic bWNwOnB3"};  // mcp:pw
  auto [stream, id] = [&] {
    http::Response res = respond(l.router, {"GET", "/mcp/sse", {creds}, ""});
    std::string found;
    for (const auto& [k, v] : l.table->sessions) found = k;
    return std::pair{std::move(res), found};
  }();
  ASSERT_EQ(l.sessions(), 1u);
  EXPECT_EQ(respond(l.router, {"GET", "/mcp/sse", {}, ""}).status, 401u);
  EXPECT_EQ(l.sessions(), 1u);

  // The same hex in capitals finds no session, so session lookup is case-sensitive.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each case is session id, body, headers, status and body text. The order shows the checks:
  // decoding the id (400), the router's size limit (413, even for a real id with credentials), the
  // 1 KiB body gate (413 with empty text, before credentials), credentials (401), then lookup
  // (404).
  const std::tuple<std::string, std::string, std::vector<std::pair<std::string, std::string>>, unsigned,
                   std::string>
      cases[] = {
          {"%FF", kPing, {creds}, 400, "Invalid URL: Invalid UTF-8 in `session_id`"},
          {id,
           std::string(70000, ' '),
           {creds},
           413,
           "Failed to buffer the request body: length limit exceeded"},
          {"unknown", std::string(2000, ' '), {}, 413, ""},
          {"unknown", kPing, {}, 401, "Unauthorized"},
          {"unknown", kPing, {creds}, 404, "Session not found"},
          {upper, kPing, {creds}, 404, "Session not found"},
          {id, kPing, {creds}, 200, ""},
      };
  for (const auto& [sid, body, headers, status, text] : cases) {
    const auto res = post_to(l, sid, body, headers);
    EXPECT_EQ(res.status, status) << sid;
    EXPECT_EQ(res.body, text) << sid;
  }
  // Only the last case queued anything, so the stream holds the endpoint event followed by that
  // ping's reply.
  EXPECT_EQ(testing::drain(stream, 2).back(), "data: {\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}\n\n");
}

TEST(SseTransport, AFullTableRefusesNewSessionsOnly) {
  // Runs twice: a retry of 5 must appear as Retry-After: 5 on the refusal, while 0 leaves the
  // header out.
  for (std::uint64_t retry : {5u, 0u}) {
    LiveApp app(std::nullopt, retry);
    // A cap of 2 is filled by `first` and `second`, so the third GET is the one refused.
    Listener l(app.state(), 2);
    auto [first, id] = open_session(l);
    auto second = respond(l.router, {"GET", "/mcp/sse", {}, ""});
    ASSERT_EQ(l.sessions(), 2u);
    const auto refused = respond(l.router, {"GET", "/mcp/sse", {}, ""});
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body, "Service Unavailable");
    EXPECT_EQ(header(refused, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(refused, "Retry-After"), retry ? "5" : "<none>");
    // The refusal adds no session, and the sessions already open keep serving POSTs.
    EXPECT_EQ(l.sessions(), 2u);
    EXPECT_EQ(post_to(l, id, kPing).status, 200u);
    // A freed slot can be taken again.
    second = http::Response{};
    // Dropping `second` frees its slot, so a new GET succeeds without exceeding the cap.
    EXPECT_EQ(respond(l.router, {"GET", "/mcp/sse", {}, ""}).status, 200u);
  }
}

// A session's reply queue holds 64 events; when a reply cannot be queued the session is removed
// from the table, yet the events already waiting are still delivered.
TEST(SseTransport, AFullQueueDropsTheSessionButDeliversWhatWaits) {
  testing::LogCapture logs("debug");
  LiveApp app;
  Listener l(app.state());
  auto [stream, id] = open_session(l);
  // The endpoint event and 63 replies fill the 64 places; the next reply finds the queue full.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(post_to(l, id, kPing).status, 200u);
  EXPECT_EQ(l.sessions(), 1u);
  // The 64th ping still answers 200 although its reply is not queued; the drop shows only in the
  // session count.
  EXPECT_EQ(post_to(l, id, kPing).status, 200u);
  EXPECT_EQ(l.sessions(), 0u);
  // Once dropped, the id is unknown, so further POSTs get 404.
  EXPECT_EQ(post_to(l, id, kPing).status, 404u);
  // Every sending end is gone: the stream delivers the 64 waiting events and ends by itself.
  const auto events = testing::drain(stream, 1000);
  ASSERT_EQ(events.size(), 64u);
  EXPECT_EQ(events.front().rfind("event: endpoint\n", 0), 0u);
  // The last event is the reply to the 63rd ping; no event exists for the 64th.
  EXPECT_EQ(events.back(), "data: {\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}\n\n");
  stream = http::Response{};
  EXPECT_EQ(logs.count("MCP SSE reply channel full or closed — dropping session"), 1u);
  // The drop's log line carries a channel field, which must name a full queue rather than a closed
  // one.
  for (const auto& line : logs.lines()) {
    if (line.find("dropping session") != std::string::npos) {
      EXPECT_NE(line.find("\"channel\":\"full\""), std::string::npos) << line;
    }
  }
  // The session was already removed by the drop, so closing the stream afterwards logs no
  // disconnect clean-up.
  EXPECT_EQ(logs.count("MCP SSE session cleaned up on disconnect"), 0u);
}

// new_session_id returns an optional; both calls must succeed, and two ids in a row must differ.
TEST(SseTransport, SessionIdsAreFreshLowercaseHex) {
  const auto a = new_session_id();
  const auto b = new_session_id();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(*a, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(*a, *b);
}

// Over a real socket: a client that closes an idle stream frees its session at once, and a
// server drain ends open streams of both transports so the application state is let go.
TEST(SseTransport, IdleStreamsEndWhenTheClientLeavesOrTheServerDrains) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  // The io_context runs on its own thread while the test uses blocking sockets; the work guard
  // keeps run() from returning whenever the server has nothing pending.
  asio::io_context ioc;
  auto guard = asio::make_work_guard(ioc);
  std::thread runner([&] { ioc.run(); });

  // A weak pointer to the app state lets the end of the test check that the server, its sessions
  // and its streams have all released it.
  std::weak_ptr<const AppState> watch;
  std::shared_ptr<SessionTable> table;
  std::shared_ptr<http::Server> server;
  {
    LiveApp app;
    watch = app.state();
    auto state = McpServerState(app.state(), false);
    table = state.sessions;
    // Port 0 lets the system pick a free loopback port, read back below through local_endpoint.
    auto bound = http::bind_listener(ioc.get_executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    ASSERT_TRUE(bound.ok());
    server = http::Server::create(std::move(*bound.value()), build_router(std::move(state)));
    asio::co_spawn(ioc, server->run(), asio::detached);
    const auto port = server->local_endpoint().port();
    const auto count = [&] {
      std::shared_lock lock(table->lock);
      return table->sessions.size();
    };
    // Polls up to 300 times, 10 ms apart (about three seconds), because sessions are removed on
    // the server thread; the final pred() call means a timeout fails the expectation.
    const auto eventually = [](auto pred) {
      for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(10ms);
      return pred();
    };
    // Connects, writes the raw request and blocks until `until` arrives: "\n\n" ends the first SSE
    // event, "\r\n\r\n" ends the response headers. The socket is returned so the connection stays
    // open.
    const auto open = [&](std::string_view request, std::string_view until) {
      auto s = std::make_unique<tcp::socket>(ioc);
      s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
      asio::write(*s, asio::buffer(request));
      std::string got;
      asio::read_until(*s, asio::dynamic_buffer(got), until);
      return s;
    };

    auto leaving = open("GET /mcp/sse HTTP/1.1\r\nHost: localhost\r\n\r\n", "\n\n");
    // The endpoint event has already been read, so the session exists by now.
    EXPECT_EQ(count(), 1u);
    // The stream is idle, so the server has to notice the close without writing anything to the
    // client.
    leaving->close();
    EXPECT_TRUE(eventually([&] { return count() == 0; }));

    // HEAD gets the stream's head only: its session is made and removed again at once.
    auto head = open("HEAD /mcp/sse HTTP/1.1\r\nHost: localhost\r\n\r\n", "\r\n\r\n");
    EXPECT_TRUE(eventually([&] { return count() == 0; }));

    auto sse = open("GET /mcp/sse HTTP/1.1\r\nHost: localhost\r\n\r\n", "\n\n");
    auto get = open("GET /mcp HTTP/1.1\r\nHost: localhost\r\n\r\n", "\r\n\r\n");
    // Only the /mcp/sse stream creates a session; the GET /mcp stream holds none.
    EXPECT_EQ(count(), 1u);
    // shutdown must end both open streams; the wait checks that the table empties and that every
    // connection closes.
    server->shutdown();
    EXPECT_TRUE(eventually([&] { return count() == 0 && server->connection_count() == 0; }));
    server.reset();
  }  // LiveApp joins its store thread: only possible once nothing holds the state any more
  EXPECT_TRUE(watch.expired());
  // Releasing the guard lets run() return once no work remains, so the runner thread can be
  // joined.
  guard.reset();
  runner.join();
}

}  // namespace
}  // namespace kestrum::mcp_server
