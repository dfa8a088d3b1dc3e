// The Streamable HTTP transport on /mcp and what all MCP routes share: the body gate, the
// authentication gate, the Accept test, the Origin check and the order of the POST checks.
#include "mcp_server/streamable.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "mcp_server/gates.hpp"
#include "mcp_server/router.hpp"

namespace kestrum::mcp_server {
namespace {

using testing::Call;
using testing::header;
using testing::LiveApp;
using testing::post_headers;
using testing::respond;

const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";

// Builds a Basic Authorization value by base64-encoding the text, so tests can write credentials
// in the clear.
std::string basic(std::string_view user_colon_secret) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Basic ";
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters of six bits each: "mcp" gives n =
  // 0x6D6370, whose fields 27, 22, 13, 48 select "bWNw".
  for (; i + 2 < user_colon_secret.size(); i += 3) {
    const unsigned n = (unsigned char)user_colon_secret[i] << 16 |
                       (unsigned char)user_colon_secret[i + 1] << 8 | (unsigned char)user_colon_secret[i + 2];
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], kAlphabet[n & 63]};
  }
  // One or two bytes remain; they are shifted to the top of n, and '=' fills the places of missing
  // characters: two for one leftover byte, one for two.
  const std::size_t rest = user_colon_secret.size() - i;
  if (rest > 0) {
    unsigned n = (unsigned char)user_colon_secret[i] << 16;
    if (rest == 2) n |= (unsigned char)user_colon_secret[i + 1] << 8;
    out += {kAlphabet[n >> 18], kAlphabet[n >> 12 & 63], rest == 2 ? kAlphabet[n >> 6 & 63] : '=', '='};
  }
  return out;
}

// A body of exactly `size` bytes: a tools/call of `tool`, padded inside an ignored argument.
std::string padded_call(std::string_view tool, std::size_t size) {
  std::string head = R"({"jsonrpc":"2.0","method":"tools/call","id":9,"params":{"name":")" +
                     std::string(tool) + R"(","arguments":{"pad":")";
  const std::string tail = "\"}}}";
  // `size` must be at least the head plus the tail; every call here passes 1025 or more.
  head.append(size - head.size() - tail.size(), 'x');
  return head + tail;
}

// Wraps the text in a MessageBody and asks the body gate whether it may pass.
bool allowed(std::string_view text) {
  MessageBody body(text);
  return mcp_body_allowed(body);
}

// Up to 1024 bytes anything passes; beyond that only a tools/call naming exactly get_series does,
// matched case-sensitively and still at 60000 bytes.
TEST(McpGates, BodyGateLetsOnlySeriesCallsPastOneKilobyte) {
  EXPECT_TRUE(allowed(std::string(1024, '{')));
  EXPECT_FALSE(allowed(std::string(1025, '{')));
  EXPECT_TRUE(allowed(padded_call("get_series", 1025)));
  EXPECT_TRUE(allowed(padded_call("get_series", 60000)));
  EXPECT_FALSE(allowed(padded_call("get_latest", 2000)));
  EXPECT_FALSE(allowed(padded_call("Get_series", 2000)));
  std::string wrong_method = padded_call("get_series", 2000);
  // "tools/call" and "tools/list" are both 10 characters, so the body stays 2000 bytes and only
  // the method differs.
  wrong_method.replace(wrong_method.find("tools/call"), 10, "tools/list");
  EXPECT_FALSE(allowed(wrong_method));
}

// A type is listed only by its exact name, compared case-insensitively with surrounding whitespace
// and any ';' parameters ignored; wildcards do not count and an empty header lists nothing.
TEST(McpGates, AcceptListsAMediaTypeOnlyByName) {
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"application/json, text/event-stream", "application/json", true},
      {"application/json, text/event-stream", "text/event-stream", true},
      {"APPLICATION/JSON;q=0.9", "application/json", true},
      {" text/html ,\tapplication/json ; charset=utf-8", "application/json", true},
      {"*/*", "application/json", false},
      {"application/*", "application/json", false},
      {"application/json", "text/event-stream", false},
      {"", "application/json", false},
  };
  for (const auto& [accept, type, expected] : cases) {
    EXPECT_EQ(accept_header_supports(accept, type), expected) << accept << " / " << type;
  }
}

// A missing Origin and loopback origins (localhost, any 127.x address, ::1) pass on both
// listeners. An origin naming the request's own host passes only on a listener bound elsewhere,
// compared case-insensitively with ports ignored. "null" and an empty Origin are refused.
TEST(McpGates, OriginMustBeLoopbackOrOnAnOpenListenerTheRequestsOwnHost) {
  using O = std::optional<std::string_view>;
  // origin, host, allowed on a loopback listener, allowed on a listener bound elsewhere
  const std::tuple<O, O, bool, bool> cases[] = {
      {std::nullopt, O("127.0.0.1:3101"), true, true},
      {O("http://localhost:5173"), O("127.0.0.1:3101"), true, true},
      {O("http://LOCALHOST"), std::nullopt, true, true},
      {O("http://127.0.0.1:3101"), O("127.0.0.1:3101"), true, true},
      {O("http://127.8.9.10"), O("x"), true, true},
      {O("http://[::1]:8080"), O("x"), true, true},
      {O("https://mcp.example.net"), O("mcp.example.net:3101"), false, true},
      {O("https://MCP.example.net:8443"), O("mcp.example.net"), false, true},
      // a page whose own name was rebound to the loopback address
      {O("http://evil.example:3101"), O("evil.example:3101"), false, true},
      {O("http://evil.example"), O("127.0.0.1:3101"), false, false},
      {O("http://evil.example"), std::nullopt, false, false},
      {O("http://localhost.evil.example"), O("127.0.0.1"), false, false},
      {O("http://128.0.0.1"), O("127.0.0.1"), false, false},
      {O("http://[::2]"), O("127.0.0.1"), false, false},
      {O("null"), O("127.0.0.1"), false, false},
      {O(""), O("127.0.0.1"), false, false},
  };
  // Each case is run with the loopback flag set to true and then to false.
  for (const auto& [origin, host, on_loopback, elsewhere] : cases) {
    EXPECT_EQ(origin_allowed(origin, host, true), on_loopback)
        << origin.value_or("<none>") << " / " << host.value_or("<none>");
    EXPECT_EQ(origin_allowed(origin, host, false), elsewhere)
        << origin.value_or("<none>") << " / " << host.value_or("<none>");
  }
}

// A missing Host passes; names and addresses are compared ignoring port and case, a bracketed IPv6
// address must be closed, and an empty Host is refused.
TEST(McpGates, LoopbackListenerAnswersOnlyLoopbackHostNames) {
  using O = std::optional<std::string_view>;
  const std::pair<O, bool> cases[] = {
      {std::nullopt, true},        {O("localhost"), true},
      {O("LocalHost:3101"), true}, {O("127.0.0.1:3101"), true},
      {O("127.255.0.9"), true},    {O("[::1]:3101"), true},
      {O("[::1]"), true},          {O("evil.example:3101"), false},
      {O("evil.example"), false},  {O("localhost.evil.example:3101"), false},
      {O("10.0.0.1:3101"), false}, {O("[::2]:3101"), false},
      {O("[::1"), false},          {O(""), false},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(loopback_host_allowed(host), expected) << host.value_or("<none>");
  }
}

// The rebinding request gets 403 on POST and DELETE only when loopback_listener is set, while the
// localhost request is not refused with 403 on either listener.
TEST(McpRoutes, RebindingRequestIsRefusedOnALoopbackListenerOnly) {
  LiveApp app;
  const std::vector<std::pair<std::string, std::string>> rebound = {{"Host", "evil.example:3101"},
                                                                    {"Origin", "http://evil.example:3101"}};
  const std::vector<std::pair<std::string, std::string>> own = {{"Host", "localhost:3101"},
                                                                {"Origin", "http://localhost:3101"}};
  for (const bool loopback : {true, false}) {
    McpServerState state(app.state(), false);
    state.loopback_listener = loopback;
    http::Service router = build_router(std::move(state));
    // Both methods are tried because each of these routes runs the Host and Origin checks itself.
    for (const auto& [method, target] : {std::pair{"POST", "/mcp"}, {"DELETE", "/mcp"}}) {
      Call call{method, target, rebound, "{}"};
      EXPECT_EQ(respond(router, call).status == 403u, loopback) << method << " " << target;
      // Without an Origin only the Host decides.
      call.headers = {rebound[0]};
      EXPECT_EQ(respond(router, call).status == 403u, loopback) << method << " " << target;
      call.headers = own;
      EXPECT_NE(respond(router, call).status, 403u) << method << " " << target;
    }
  }
}

// A foreign origin gets 403 Forbidden on every route, even with a 70000-byte body the size limit
// would refuse and without the credentials the secret requires, so the origin check runs ahead of
// both.
TEST(McpRoutes, ForeignOriginIsRefusedOnEveryRouteBeforeAnythingElse) {
  LiveApp app("s3cret");
  http::Service router = build_router(McpServerState(app.state(), false));
  for (const auto& [method, target] : {std::pair{"POST", "/mcp"},
                                       {"GET", "/mcp"},
                                       {"DELETE", "/mcp"},
                                       {"GET", "/mcp/sse"},
                                       {"POST", "/mcp/message/abc"}}) {
    Call call{method,
              target,
              {{"Origin", "http://evil.example"}, {"Host", "127.0.0.1:3101"}},
              std::string(70000, 'x')};
    const auto res = respond(router, call);
    EXPECT_EQ(res.status, 403u) << method << " " << target;
    EXPECT_EQ(res.body, "Forbidden");
    // The same request from a page of the listener's own host is only refused for what it lacks.
    call.headers = {{"Origin", "http://127.0.0.1:3101"}, {"Host", "127.0.0.1:3101"}};
    // A small body keeps the size limit from answering, so only the missing credentials remain to
    // refuse it.
    call.body = "{}";
    EXPECT_NE(respond(router, call).status, 403u) << method << " " << target;
  }
}

// Cases are listed in the order the handler checks, each one passing the checks before it and
// failing at exactly one: size limit, body gate, credentials, Accept, protocol version, JSON
// parsing, then request rules. Requests without id get 202. No answer carries X-Request-ID, and
// every 401 names the realm.
TEST(StreamableHttp, ChecksComeInOrder) {
  LiveApp app("s3cret");
  http::Service router = build_router(McpServerState(app.state(), false));
  const auto creds = std::pair<std::string, std::string>{"Authorization", basic("mcp:s3cret")};
  const auto accept = std::pair<std::string, std::string>{"Accept", "application/json, text/event-stream"};
  const auto v2025 = std::pair<std::string, std::string>{"MCP-Protocol-Version", "2025-06-18"};
  struct Case {
    const char* what;
    Call call;
    unsigned status;
    std::string body;
    std::string content_type;
  };
  const Case cases[] = {
      {"over the router's limit",
       {"POST", "/mcp", {}, std::string(70000, 'x')},
       413,
       "Failed to buffer the request body: length limit exceeded",
       "text/plain; charset=utf-8"},
      {"body gate before credentials",
       {"POST", "/mcp", {}, padded_call("list_tags", 2000)},
       413,
       "",
       "<none>"},
      {"credentials before Accept", {"POST", "/mcp", {}, kPing}, 401, "Unauthorized", "<none>"},
      {"wrong user",
       {"POST", "/mcp", {{"Authorization", basic("quarrow:s3cret")}, accept, v2025}, kPing},
       401,
       "Unauthorized",
       "<none>"},
      {"series call with wrong credentials",
       {"POST", "/mcp", {{"Authorization", basic("mcp:nope")}}, padded_call("get_series", 2000)},
       401,
       "Unauthorized",
       "<none>"},
      {"Accept before version",
       {"POST", "/mcp", {creds, {"MCP-Protocol-Version", "1999"}}, kPing},
       406,
       "Not Acceptable",
       "text/plain; charset=utf-8"},
      {"Accept with one type",
       {"POST", "/mcp", {creds, {"Accept", "application/json"}}, kPing},
       406,
       "Not Acceptable",
       "text/plain; charset=utf-8"},
      {"Accept with a byte above 0x7E",
       {"POST", "/mcp", {creds, {"Accept", accept.second + "\xC3\xA9"}}, kPing},
       406,
       "Not Acceptable",
       "text/plain; charset=utf-8"},
      {"old protocol version",
       {"POST", "/mcp", {creds, accept, {"MCP-Protocol-Version", "2024-11-05"}}, kPing},
       400,
       "Unsupported MCP protocol version",
       "text/plain; charset=utf-8"},
      {"empty protocol version",
       {"POST", "/mcp", {creds, accept, {"MCP-Protocol-Version", ""}}, kPing},
       400,
       "Unsupported MCP protocol version",
       "text/plain; charset=utf-8"},
      {"version before parsing",
       {"POST", "/mcp", {creds, accept, {"MCP-Protocol-Version", "x"}}, "not json"},
       400,
       "Unsupported MCP protocol version",
       "text/plain; charset=utf-8"},
      {"invalid UTF-8",
       {"POST", "/mcp", {creds, accept, v2025}, "{\"a\":\"\xFF\"}"},
       400,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: invalid UTF-8"},"id":null})",
       "application/json"},
      {"empty body",
       {"POST", "/mcp", {creds, accept, v2025}, ""},
       400,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: EOF while parsing a value at line 1 column 0"},"id":null})",
       "application/json"},
      {"batch",
       {"POST", "/mcp", {creds, accept, v2025}, "[" + kPing + "]"},
       400,
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: invalid type: map, expected a string at line 1 column 41"},"id":null})",
       "application/json"},
      {"tools/call without id",
       {"POST", "/mcp", {creds, accept}, R"({"jsonrpc":"2.0","method":"tools/call"})"},
       400,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: tools/call requires an id"},"id":null})",
       "application/json"},
      {"ping without id",
       {"POST", "/mcp", {creds, accept, v2025}, R"({"jsonrpc":"2.0","method":"ping"})"},
       202,
       "",
       "<none>"},
      {"unknown method without id",
       {"POST", "/mcp", {creds, accept}, R"({"jsonrpc":"2.0","method":"nope"})"},
       202,
       "",
       "<none>"},
      {"initialized notification",
       {"POST", "/mcp", {creds, accept}, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
       202,
       "",
       "<none>"},
      {"initialized with id",
       {"POST",
        "/mcp",
        {creds, accept},
        R"({"jsonrpc":"2.0","method":"notifications/initialized","id":"n"})"},
       200,
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: notification method with id"},"id":"n"})",
       "application/json"},
      {"ping, no version header",
       {"POST", "/mcp", {creds, accept}, kPing},
       200,
       R"({"jsonrpc":"2.0","result":{},"id":1})",
       "application/json"},
      {"ping, version 2025-03-26",
       {"POST", "/mcp", {creds, accept, {"MCP-Protocol-Version", "2025-03-26"}}, kPing},
       200,
       R"({"jsonrpc":"2.0","result":{},"id":1})",
       "application/json"},
      {"wrong method", {"PUT", "/mcp", {}, ""}, 405, "", "<none>"},
      {"unknown path", {"GET", "/mcp/other", {}, ""}, 404, "", "<none>"},
  };
  for (const auto& c : cases) {
    const auto res = respond(router, c.call);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.body) << c.what;
    EXPECT_EQ(header(res, "Content-Type"), c.content_type) << c.what;
    EXPECT_EQ(header(res, "X-Request-ID"), "<none>") << c.what;
    if (c.status == 401) {
      EXPECT_EQ(header(res, "WWW-Authenticate"), "Basic realm=\"kestrum\"") << c.what;
    }
  }
  // A wrong method on /mcp is answered with every method the route accepts in Allow.
  EXPECT_EQ(header(respond(router, {"PUT", "/mcp", {}, ""}), "Allow"), "POST,GET,HEAD,DELETE");
}

// An empty secret still demands credentials: without them the answer is 401, and user mcp with an
// empty password gets 200.
TEST(StreamableHttp, AnEmptySecretAdmitsOnlyUserMcpWithAnEmptyPassword) {
  LiveApp app("");
  http::Service router = build_router(McpServerState(app.state(), false));
  auto call = Call{"POST", "/mcp", post_headers(), kPing};
  EXPECT_EQ(respond(router, call).status, 401u);
  call.headers.emplace_back("Authorization", basic("mcp:"));
  EXPECT_EQ(respond(router, call).status, 200u);
}

// Without a secret, no credentials are needed; DELETE is then refused with 405 and no Allow
// header, unlike the PUT refusal in the ordering test.
TEST(StreamableHttp, WithoutSecretEveryoneIsServed) {
  LiveApp app;
  http::Service router = build_router(McpServerState(app.state(), false));
  EXPECT_EQ(respond(router, {"POST", "/mcp", post_headers(), kPing}).body,
            R"({"jsonrpc":"2.0","result":{},"id":1})");
  const auto del = respond(router, {"DELETE", "/mcp", {}, ""});
  EXPECT_EQ(del.status, 405u);
  EXPECT_EQ(del.body, "Method Not Allowed");
  EXPECT_EQ(header(del, "Allow"), "<none>");
}

TEST(StreamableHttp, GetHoldsAStreamOfKeepAliveCommentsBehindTheGate) {
  LiveApp app("k");
  // The handler takes the state as a shared pointer, so the lambda shares one state across every
  // call.
  auto state = std::make_shared<const McpServerState>(app.state(), false);
  // A 5 ms keep-alive interval keeps the wait short; three chunks arrive quickly.
  const http::Service short_interval = [state](http::Request& req) {
    return streamable_get_handler(state, req, std::chrono::milliseconds(5));
  };
  // GET on /mcp and DELETE on /mcp both sit behind the credentials check.
  EXPECT_EQ(testing::respond(short_interval, {"GET", "/mcp", {}, ""}).status, 401u);
  EXPECT_EQ(
      testing::respond(build_router(McpServerState(app.state(), false)), {"DELETE", "/mcp", {}, ""}).status,
      401u);

  // testing::run collects the first three chunks of the stream, and each must be one keep-alive
  // comment followed by a blank line.
  const auto [res, chunks] =
      testing::run(short_interval, {"GET", "/mcp", {{"Authorization", basic("mcp:k")}}, ""}, 3);
  EXPECT_EQ(res.status, 200u);
  EXPECT_EQ(header(res, "Content-Type"), "text/event-stream");
  EXPECT_EQ(header(res, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(res, "X-Accel-Buffering"), "no");
  EXPECT_EQ(chunks, (std::vector<std::string>(3, ": kestrum-keepalive\n\n")));
}

}  // namespace
}  // namespace kestrum::mcp_server
