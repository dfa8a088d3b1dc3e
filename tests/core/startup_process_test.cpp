// The running program, end to end: the start-up log in order, the ordered graceful shutdown,
// and the two listener-bind failures. Each test starts the built binary on free ports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process_harness.hpp"
#include "support/tcp_client.hpp"

namespace kestrum::testing {
namespace {

using namespace std::chrono_literals;

// These are the last four messages of every graceful shutdown, in order; each test compares the
// tail of the log with them, preceded by the lines that differ by case.
const std::vector<std::string> kShutdownLines = {
    "HTTP server drained, shutting down dispatchers...", "Waiting for client dispatcher to exit...",
    "Waiting for server dispatcher to exit...", "Shutdown complete"};

// Start-up's and shutdown's own lines: targets `kestrum` and `kestrum::mcp_server`, without the
// per-request events.
std::vector<LogLine> own_lines(const std::vector<LogLine>& all) {
  std::vector<LogLine> out;
  for (const auto& l : all) {
    // Only the two targets pass, so the index comparisons below see start-up and shutdown steps
    // alone.
    if (l.target != "kestrum" && l.target != "kestrum::mcp_server") continue;
    if (l.message == "Request started" || l.message == "Request completed") continue;
    out.push_back(l);
  }
  return out;
}

// Keeps just the message text, so sequences can be compared as vectors with EXPECT_EQ.
std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.message);
  return out;
}

// Returns the first line whose message matches exactly, or nullptr when none does.
const LogLine* find(const std::vector<LogLine>& lines, const std::string& message) {
  for (const auto& l : lines)
    if (l.message == message) return &l;
  return nullptr;
}

// A text field of a log line; "" when it is missing or not text.
std::string text_field(const LogLine& line, const char* name) {
  // if_contains gives null for a missing key, so both a missing field and a non-string field come
  // back as an empty string.
  const auto* v = line.fields.if_contains(name);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The status code of a complete HTTP/1.1 response in `raw`, or 0.
int status_of(const std::string& raw) {
  std::smatch m;
  // The pattern is anchored at the start, so status-like text inside a body is never taken; a
  // missing or truncated status line gives 0.
  if (!std::regex_search(raw, m, std::regex("^HTTP/1\\.1 (\\d{3}) "))) return 0;
  return std::stoi(m[1]);
}

// Sends one request on a new connection with Connection: close and reads until the server closes
// it; if the connection fails the result is empty, which status_of turns into 0.
std::string get_once(unsigned short port, const std::string& path) {
  TcpClient c;
  if (!c.connect(port)) return {};
  c.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  return c.read_until_close();
}

// Starts the program and waits until the main listener answers; fails the test otherwise.
#define START_SERVING(proc, port)                                                                   \
  ASSERT_TRUE((proc).started()) << "cannot run " << program_path();                                 \
  ASSERT_TRUE((proc).wait_for_log(fmt::format("Starting server on 127.0.0.1:{}", port)))            \
      << (proc).out() << (proc).err();                                                              \
  ASSERT_TRUE(Process::poll_until([&] { return status_of(get_once(port, "/health")) == 200; }, 5s)) \
      << (proc).out() << (proc).err()

// One start-up scenario; mcp says whether the MCP field checks and the extra shutdown line apply.
struct StartupCase {
  const char* name;
  std::string config;  // {http} and {mcp} are replaced by the two ports
  // The log level filter handed to Process, "info" or "debug" here.
  const char* filter;
  std::vector<std::pair<std::string, std::string>> expected;  // level, message up to serving
  bool mcp;
};

TEST(StartupProcess, LogsEveryStepInOrderThenShutsDownInOrder) {
  // The first case enables MCP with quarrow_secret set and runs at info. The second sets only
  // mcp_secret, turns MCP and the dump endpoint off and sets the request timeout to 0, at debug,
  // so its auth, MCP and timeout lines are expected at DEBUG.
  const std::vector<StartupCase> cases = {
      {"mcp and quarrow auth",
       R"({"network":{"port":{http}},"auth":{"quarrow_secret":"q"},
           "storage":{"client":{"count":7,"buffer_length":11,"idle_timeout":13},
                      "server":{"count":3,"buffer_length":17,"idle_timeout":0}},
           "backpressure":{"handler_channel_size":64,"actor_channel_size":8,"retry_after_secs":0},
           "mcp":{"enabled":true,"port":{mcp}}})",
       "info",
       {{"INFO", "kestrum starting"},
        {"INFO", "Storage configuration loaded"},
        {"INFO", "Backpressure configuration loaded"},
        {"INFO", "Auth configuration loaded"},
        {"INFO", "MCP server configuration loaded"},
        {"INFO", "Starting MCP server"},
        {"INFO", "MCP SSE server started successfully"},
        {"INFO", "Starting server on 127.0.0.1:{http}"}},
       true},
      {"no secrets, no mcp, debug",
       R"({"network":{"port":{http},"request_timeout_secs":0},"endpoints":{"dump":false},
           "auth":{"mcp_secret":"only-mcp"}})",
       "debug",
       {{"INFO", "kestrum starting"},
        {"INFO", "Storage configuration loaded"},
        {"INFO", "Backpressure configuration loaded"},
        {"DEBUG", "Auth: permit-all mode (no secrets configured)"},
        {"DEBUG", "MCP server disabled (set mcp.enabled=true in config to enable)"},
        {"INFO", "Dump endpoint disabled (set endpoints.dump=true to enable)"},
        {"DEBUG", "Request timeout disabled (set to 0)"},
        {"INFO", "Starting server on 127.0.0.1:{http}"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ports are picked per case before the configuration and the expected messages are filled in.
    const unsigned short http_port = free_port();
    const unsigned short mcp_port = free_port();
    // fill replaces the {http} and {mcp} placeholders in the configuration and in the expected
    // messages; the braces are escaped because they are special in the regex grammar.
    auto fill = [&](std::string s) {
      s = std::regex_replace(s, std::regex("\\{http\\}"), std::to_string(http_port));
      return std::regex_replace(s, std::regex("\\{mcp\\}"), std::to_string(mcp_port));
    };
    Process proc(fill(c.config), c.filter);
    // START_SERVING returns from the test on failure, so everything below runs only once /health
    // has answered 200.
    START_SERVING(proc, http_port);

    // The identifier header: exactly 10 lowercase hex digits.
    EXPECT_TRUE(
        std::regex_search(get_once(http_port, "/health"), std::regex("\r\nX-Request-ID: [0-9a-f]{10}\r\n")));

    // These logs cover start-up only; the shutdown lines are read again after SIGTERM.
    const auto startup = own_lines(proc.logs());
    ASSERT_GE(startup.size(), c.expected.size()) << proc.out();
    // The first expected.size() own lines must match level and message one for one, and << i names
    // the index that failed; later lines are not checked.
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(startup[i].level, c.expected[i].first) << i;
      EXPECT_EQ(startup[i].message, fill(c.expected[i].second)) << i;
    }
    // The first line carries the build fields, and git_sha must be seven lowercase hex digits.
    const LogLine& start = startup[0];
    EXPECT_EQ(text_field(start, "version"), "1.7.2");
    EXPECT_TRUE(std::regex_match(text_field(start, "git_sha"), std::regex("[0-9a-f]{7}")));

    if (c.mcp) {
      const std::string mcp_addr = fmt::format("127.0.0.1:{}", mcp_port);
      const LogLine* storage = find(startup, "Storage configuration loaded");
      ASSERT_NE(storage, nullptr);
      // The storage fields are compared as serialized JSON, so key order and the message key count
      // too; 7 and 3, 11 and 17, 13 and 0 are the counts, buffer lengths and idle timeouts from
      // the first case's configuration.
      EXPECT_EQ(boost::json::serialize(storage->fields),
                R"({"message":"Storage configuration loaded","client_count":7,"server_count":3,)"
                R"("client_buffer_length":11,"server_buffer_length":17,"client_idle_timeout":13,)"
                R"("server_idle_timeout":0})");
      EXPECT_EQ(boost::json::serialize(find(startup, "Backpressure configuration loaded")->fields),
                R"({"message":"Backpressure configuration loaded","handler_channel_size":64,)"
                R"("actor_channel_size":8,"retry_after_secs":0})");
      // quarrow_auth is true and sondrel_auth false because only quarrow_secret was configured.
      EXPECT_EQ(boost::json::serialize(find(startup, "Auth configuration loaded")->fields),
                R"({"message":"Auth configuration loaded","sondrel_auth":false,"quarrow_auth":true})");
      // The configured MCP address is logged wrapped as Some(addr).
      EXPECT_EQ(text_field(*find(startup, "MCP server configuration loaded"), "mcp_addr"),
                "Some(" + mcp_addr + ")");
      const LogLine* starting = find(startup, "Starting MCP server");
      // This line has the mcp_server target, which is why own_lines keeps that target as well.
      EXPECT_EQ(starting->target, "kestrum::mcp_server");
      EXPECT_EQ(text_field(*starting, "addr"), mcp_addr);
      EXPECT_EQ(text_field(*find(startup, "MCP SSE server started successfully"), "mcp_addr"), mcp_addr);
      // An answer here shows the MCP listener is up; the unknown path is expected to give 404.
      EXPECT_EQ(status_of(get_once(mcp_port, "/mcp/none")), 404);
    }

    proc.signal(SIGTERM);
    // A graceful shutdown must end with exit status 0.
    ASSERT_EQ(proc.wait_exit(), 0) << proc.out() << proc.err();
    auto all = messages(own_lines(proc.logs()));
    // The tail is the signal line, then the abort line for MCP runs, then kShutdownLines. In the
    // MCP case that is 1 + 1 + 4 = 6 lines, so all.end() - 6 starts the slice, and whatever was
    // logged in between is ignored.
    std::vector<std::string> tail = {"Received shutdown signal, shutting down gracefully..."};
    if (c.mcp) tail.push_back("MCP server aborted");
    tail.insert(tail.end(), kShutdownLines.begin(), kShutdownLines.end());
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(tail.size()), all.end()), tail)
        << proc.out();
    // Nothing may reach standard error during the whole run.
    EXPECT_EQ(proc.err(), "");
  }
}

TEST(StartupProcess, SigtermLetsAnInFlightRequestFinishAndRefusesNewConnections) {
  const unsigned short port = free_port();
  const unsigned short mcp_port = free_port();
  // A request timeout of 0 disables the timeout, so the half-sent body below can wait as long as
  // the test needs.
  Process proc(fmt::format(
      R"({{"network":{{"port":{},"request_timeout_secs":0}},"mcp":{{"enabled":true,"port":{}}}}})", port,
      mcp_port));
  START_SERVING(proc, port);

  // An idle keep-alive connection must not hold the drain up.
  TcpClient idle;
  ASSERT_TRUE(idle.connect(port));
  // Without Connection: close, the connection stays open and idle after its one answer.
  idle.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(status_of(idle.read_response()), 200);

  // A request in flight: its head and half its body are sent, the rest comes after the signal.
  const std::string body =
      R"({"tag":"SITE_HOST","timestamp":"2026-01-01T00:00:00Z","event":"stats","uptime_ms":1,)"
      R"("packets_received":0,"packets_sent":0,"invalid_key":0,"decode_error":0,"recv_error":0,"send_error":0})";
  TcpClient slow;
  ASSERT_TRUE(slow.connect(port));
  slow.send(
      fmt::format("POST /api/v1/collect HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                  "Content-Length: {}\r\n\r\n",
                  body.size()));
  slow.send(body.substr(0, body.size() / 2));
  // 300 ms of silence shows the handler waits for the whole declared Content-Length.
  EXPECT_EQ(slow.read_for(300ms), "") << "the handler answered before its body was complete";

  proc.signal(SIGTERM);
  // Waiting for this line makes sure the signal was handled before the listeners are probed.
  ASSERT_TRUE(proc.wait_for_log("Received shutdown signal, shutting down gracefully...")) << proc.out();
  // New connections are refused while the request is still in flight, and the idle one is closed.
  EXPECT_TRUE(Process::poll_until([&] { return !TcpClient().connect(port); }, 3s));
  // Reads until the server closes the connection, giving up after 3 s; closed() then tells which
  // of the two happened.
  idle.read_until_close(3s);
  EXPECT_TRUE(idle.closed());
  // The MCP listener serves on until the main listener has drained.
  EXPECT_EQ(status_of(get_once(mcp_port, "/mcp/none")), 404);
  // A second signal during the drain is absorbed.
  proc.signal(SIGINT);
  // During these 200 ms a second signal that ended the drain would log the drained line or end the
  // process; the two checks look for both.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(find(proc.logs(), "HTTP server drained, shutting down dispatchers..."), nullptr);
  // wait_exit(0ms) gives no value while the process is still running.
  EXPECT_FALSE(proc.wait_exit(0ms).has_value());

  // The second half completes the body, so the in-flight request can be answered; the server is
  // then expected to close the connection.
  slow.send(body.substr(body.size() / 2));
  const std::string reply = slow.read_until_close();
  // The store still takes the record: it stops only after the drain.
  EXPECT_EQ(status_of(reply), 202) << reply;
  // The first record taken gets sequence 0.
  EXPECT_NE(reply.find(R"({"sequence":0,"status":"ok"})"), std::string::npos) << reply;
  EXPECT_TRUE(slow.closed());

  ASSERT_EQ(proc.wait_exit(), 0) << proc.out() << proc.err();
  auto all = messages(own_lines(proc.logs()));
  // Here the tail starts at the abort line; the signal line was already waited for before the
  // second signal.
  std::vector<std::string> tail = {"MCP server aborted"};
  tail.insert(tail.end(), kShutdownLines.begin(), kShutdownLines.end());
  ASSERT_GE(all.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(tail.size()), all.end()), tail);
}

TEST(StartupProcess, OpenMcpConnectionsDoNotHoldTheShutdown) {
  const unsigned short port = free_port();
  const unsigned short mcp_port = free_port();
  Process proc(
      fmt::format(R"({{"network":{{"port":{}}},"mcp":{{"enabled":true,"port":{}}}}})", port, mcp_port));
  START_SERVING(proc, port);

  // Open event streams of both transports never end by themselves.
  TcpClient silent, kept, session, partial;
  // silent connects and sends nothing at all.
  ASSERT_TRUE(silent.connect(mcp_port));
  ASSERT_TRUE(kept.connect(mcp_port));
  // kept opens an event stream on /mcp, and session opens one on /mcp/sse; each answers 200 and
  // then stays open.
  kept.send("GET /mcp HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n");
  ASSERT_EQ(status_of(kept.read_response()), 200);
  ASSERT_TRUE(session.connect(mcp_port));
  session.send("GET /mcp/sse HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(status_of(session.read_response()), 200);
  ASSERT_TRUE(partial.connect(mcp_port));
  // partial sends a request head without its closing blank line, leaving the server mid-read.
  partial.send("POST /mcp HTTP/1.1\r\nHost: localhost\r\n");

  proc.signal(SIGTERM);
  // Five seconds bounds the exit; a connection that held up the shutdown would miss it.
  ASSERT_EQ(proc.wait_exit(5s), 0) << proc.out() << proc.err();
  auto all = messages(own_lines(proc.logs()));
  // Shutdown complete must still be the last own line.
  EXPECT_EQ(all.back(), "Shutdown complete");
}

TEST(StartupProcess, AnMcpPortInUseIsAWarningAndTheMainServerServesOn) {
  // HeldPort keeps a port bound, so binding the MCP listener to it fails with Address already in
  // use.
  HeldPort taken;
  const unsigned short port = free_port();
  Process proc(
      fmt::format(R"({{"network":{{"port":{}}},"mcp":{{"enabled":true,"port":{}}}}})", port, taken.port()));
  START_SERVING(proc, port);

  const auto startup = own_lines(proc.logs());
  const std::vector<std::string> expected = {"MCP server configuration loaded", "Starting MCP server",
                                             "Failed to start MCP server — continuing without MCP",
                                             fmt::format("Starting server on 127.0.0.1:{}", port)};
  auto all = messages(startup);
  // The run starts at the MCP configuration line; the four messages from there must put the
  // warning between the MCP start and the main listener.
  auto at = std::find(all.begin(), all.end(), expected[0]);
  ASSERT_LE(static_cast<std::size_t>(all.end() - at), all.size());
  // At least four messages from at are needed before the at + 4 slice is taken.
  ASSERT_GE(all.end() - at, 4);
  EXPECT_EQ(std::vector<std::string>(at, at + 4), expected);
  const LogLine* warn = find(startup, expected[2]);
  EXPECT_EQ(warn->level, "WARN");
  EXPECT_EQ(warn->target, "kestrum");
  // The error field carries the bind address and the system's error text.
  EXPECT_EQ(text_field(*warn, "error"),
            fmt::format("Failed to bind MCP server to 127.0.0.1:{}: Address already in use", taken.port()));

  proc.signal(SIGTERM);
  ASSERT_EQ(proc.wait_exit(), 0) << proc.out() << proc.err();
  // There is no abort line because the MCP server never started, yet shutdown still completes.
  EXPECT_EQ(find(proc.logs(), "MCP server aborted"), nullptr);
  EXPECT_NE(find(proc.logs(), "Shutdown complete"), nullptr);
}

TEST(StartupProcess, AMainPortInUseEndsWithStatusOne) {
  // The configuration check finds the main port free; the MCP listener, bound first on the same
  // address, then takes it.
  const unsigned short port = free_port();
  // Both listeners are given the same port.
  Process proc(fmt::format(R"({{"network":{{"port":{}}},"mcp":{{"enabled":true,"port":{}}}}})", port, port));
  ASSERT_TRUE(proc.started());
  // A failed main bind ends with status 1 and one error line on standard error.
  ASSERT_EQ(proc.wait_exit(), 1) << proc.out() << proc.err();
  EXPECT_EQ(proc.err(), fmt::format("Failed to bind to 127.0.0.1:{}: Address already in use\n", port));
  auto all = messages(own_lines(proc.logs()));
  ASSERT_FALSE(all.empty());
  // The last own line is the attempt to start the main listener, and the MCP start line shows that
  // MCP took the port first.
  EXPECT_EQ(all.back(), fmt::format("Starting server on 127.0.0.1:{}", port));
  EXPECT_NE(find(proc.logs(), "MCP SSE server started successfully"), nullptr);
}

TEST(StartupProcess, AClosedStandardOutputDoesNotEndTheProcess) {
  const unsigned short port = free_port();
  // The debug level makes the program log many lines, and by this test's premise each of them
  // fails to write.
  Process proc(fmt::format(R"({{"network":{{"port":{}}}}})", port), "debug", true);
  ASSERT_TRUE(proc.started());
  // Every log line fails to write; the server still comes up, serves and shuts down cleanly.
  ASSERT_TRUE(Process::poll_until([&] { return status_of(get_once(port, "/health")) == 200; }, 10s))
      << proc.err();
  proc.signal(SIGTERM);
  // Exit status 0 shows the failed writes did not become an error at exit.
  EXPECT_EQ(proc.wait_exit(), 0) << proc.err();
}

}  // namespace
}  // namespace kestrum::testing
