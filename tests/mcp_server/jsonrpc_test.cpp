// Reading JSON-RPC messages, writing replies, and the method dispatch.
#include "mcp_server/jsonrpc.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <optional>
#include <string>

#include "harness.hpp"
#include "mcp_server/dispatch.hpp"
#include "mcp_server/gates.hpp"
#include "mcp_server/tool_list.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/writer.hpp"
#include "service/semantics.hpp"

namespace kestrum::mcp_server {
namespace {

// Renders an optional value with sorted keys, so an object compares the same whatever order its
// keys were read in; an absent value shows as "none".
std::string show(const std::optional<boost::json::value>& v) {
  return v ? json::serialize_sorted(*v) : "none";
}

// Each case gives the text and the jsonrpc, method, params and id the reader must give back, with
// params and id compared through show().
TEST(ReadRequest, AcceptsObjectsAndFourElementArrays) {
  struct Case {
    std::string text, jsonrpc, method, params, id;
  };
  // The cases show that an explicit null id or params reads as absent ("none"). Leading and
  // trailing whitespace and any key order are accepted, and unknown keys such as "extra" or
  // "method2" are skipped. Ids 1.5 and 18446744073709551615 come back as written. The array form
  // is read by position as jsonrpc, method, params, id. An escaped key that spells "method" counts
  // as method.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":1})", "2.0", "ping", "none", "1"},
      {R"({"jsonrpc":"1.0","method":"x","id":null,"params":null})", "1.0", "x", "none", "none"},
      {R"( {"id":"a","method":"m","jsonrpc":"2.0","params":{"b":2,"a":[1]}} )", "2.0", "m",
       R"({"a":[1],"b":2})", R"("a")"},
      {R"({"jsonrpc":"2.0","method":"m","id":{"z":1,"k":[true]},"extra":{"deep":{"x":[1,2]}},"method2":3})",
       "2.0", "m", "none", R"({"k":[true],"z":1})"},
      {R"({"jsonrpc":"2.0","method":"m","id":1.5})", "2.0", "m", "none", "1.5"},
      {R"({"jsonrpc":"2.0","method":"m","id":18446744073709551615})", "2.0", "m", "none",
       "18446744073709551615"},
      {R"(["2.0","ping",null,7])", "2.0", "ping", "none", "7"},
      {R"({"jsonrpc":"2.0","meth\u006fd":"escaped key"})", "2.0", "escaped key", "none", "none"},
  };
  // ASSERT ends the test at the first case that does not read, printing its text and the reader's
  // error.
  for (const auto& c : cases) {
    auto r = read_request(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->jsonrpc, c.jsonrpc) << c.text;
    EXPECT_EQ(r->method, c.method) << c.text;
    EXPECT_EQ(show(r->params), c.params) << c.text;
    EXPECT_EQ(show(r->id), c.id) << c.text;
  }
}

// The place is the line and column where reading stopped. For the duplicate `method`, column 38 is
// the closing quote of the second "method" key. For the missing `method`, column 24 is the closing
// brace of the 24-character object, so a missing field is reported at the end of its object. The
// empty input reports column 0.
TEST(ReadRequest, RefusesWithThePlaceOfTheFault) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"jsonrpc":"2.0","id":1})", "missing field `method` at line 1 column 24"},
      {R"({"method":"ping"})", "missing field `jsonrpc` at line 1 column 17"},
      {R"({"jsonrpc":2,"method":"ping"})",
       "invalid type: integer `2`, expected a string at line 1 column 12"},
      {R"({"jsonrpc":"2.0","method":"a","method":"b"})", "duplicate field `method` at line 1 column 38"},
      {R"({"jsonrpc":"2.0","method":"a","id":1,"id":2})", "duplicate field `id` at line 1 column 41"},
      {R"([{"jsonrpc":"2.0","method":"ping","id":1}])",
       "invalid type: map, expected a string at line 1 column 41"},
      {R"(["2.0","ping"])",
       "invalid length 2, expected struct JsonRpcRequest with 4 elements at line 1 column 14"},
      {R"(["2.0","ping",null,1,2])",
       "invalid length 5, expected struct JsonRpcRequest with 4 elements at line 1 column 22"},
      {"\"ping\"", "invalid type: string \"ping\", expected struct JsonRpcRequest at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"jsonrpc":"2.0","method":"ping"} x)", "trailing characters at line 1 column 35"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
}

// Only a message key repeated in the outermost object is refused, however the key is spelled;
// repeats inside params or id, and of keys that are no message field, are not.
TEST(ReadRequest, RepeatedKeysAreJudgedOnlyAtTheOutermostLevel) {
  // The third case shows that faults are reported in text order: the integer jsonrpc at column 19
  // is refused before the later repeated id is reached.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"jsonrpc":"2.0","method":"a","\u006dethod":"b"})", "duplicate field `method` at line 1 column 43"},
      {R"({"jsonrpc":"2.0","para\u006ds":1,"method":"a","params":2})",
       "duplicate field `params` at line 1 column 54"},
      {R"({"id":1,"jsonrpc":2,"method":"a","id":2})",
       "invalid type: integer `2`, expected a string at line 1 column 19"},
  };
  for (const auto& [text, message] : refused) {
    auto r = read_request(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), message) << text;
  }
  // These are a repeat inside params and inside an array in params, a repeated key that is no
  // message field, and a long unknown key; each still yields method "m" and id 7.
  const std::string accepted[] = {
      R"({"jsonrpc":"2.0","method":"m","params":{"method":1,"method":2,"id":[{"id":1,"id":2}]},"id":7})",
      R"({"jsonrpc":"2.0","method":"m","extra":1,"extra":2,"id":7})",
      R"({"jsonrpc":"2.0","method":"m","a key longer than any short string buffer holds":1,"id":7})",
  };
  for (const auto& text : accepted) {
    auto r = read_request(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->method, "m") << text;
    EXPECT_EQ(show(r->id), "7") << text;
  }
}

// The size gate and the reader share one body: what the gate read, the reader reads alike.
TEST(ReadRequest, GateAndReaderShareOneBody) {
  const std::string call = R"({"jsonrpc":"2.0","method":"tools/call","id":3,"params":{"name":"get_series",)"
                           R"("arguments":{"type":"client","fields":"lost","tag":")" +
                           std::string(2000, 'a') + R"("}}})";
  // The same MessageBody is given to both the gate and the reader.
  MessageBody body(call);
  EXPECT_TRUE(mcp_body_allowed(body));
  auto r = read_request(body);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->method, "tools/call");
  EXPECT_EQ(show(r->params), json::serialize_sorted(boost::json::parse(call).at("params")));

  // Dropping the last brace leaves the JSON unterminated. The gate refuses it, and the reader's
  // error over the body matches its error over the plain text and json::parse's error, so the body
  // path adds nothing of its own.
  const std::string broken = call.substr(0, call.size() - 1);
  MessageBody cut(broken);
  EXPECT_FALSE(mcp_body_allowed(cut));
  auto refused = read_request(cut);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), read_request(std::string_view(broken)).error());
  EXPECT_EQ(refused.error(), json::parse(broken).error());
}

// About 100000 nested arrays must end in the parser's recursion-limit error rather than using up
// the stack.
TEST(ReadRequest, DeepNestingIsAParseErrorNotACrash) {
  const std::string deep = R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(100000, '[') +
                           std::string(100000, ']') + "}";
  auto r = read_request(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos) << r.error();
}

// The envelope keeps the order jsonrpc, result or error, id, while the id object inside is written
// with sorted keys (a before b). A nullptr id is written as null, and the quotes in the message
// are escaped.
TEST(WriteResponse, EnvelopeInProtocolOrderAndSortedInside) {
  auto id = boost::json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(write_response(JsonRpcResponse::success(id, R"({"x":1})")),
            R"({"jsonrpc":"2.0","result":{"x":1},"id":{"a":2,"b":1}})");
  EXPECT_EQ(write_response(JsonRpcResponse::failure(nullptr, -32700, "Parse error: \"q\"")),
            R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: \"q\""},"id":null})");
}

// Runs the dispatch of one message text to completion.
std::optional<std::string> dispatch(const std::string& text, std::shared_ptr<const AppState> app = nullptr) {
  // EXPECT rather than ASSERT, since this helper returns a value; the request is still expected to
  // read.
  auto request = read_request(text);
  EXPECT_TRUE(request.ok()) << text;
  // A fresh io_context per call holds only this coroutine, so run() returns once it finishes. The
  // future then yields its result, or rethrows what it threw.
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::optional<std::string>> {
        auto reply = co_await handle_mcp_request(app, request.value(), false);
        // An empty reply from the handler (a message that gets no answer) becomes nullopt.
        if (!reply) co_return std::nullopt;
        co_return write_response(*reply);
      },
      boost::asio::use_future);
  io.run();
  return fut.get();
}

// Each case pairs a message with the exact reply text, or nullopt for no reply.
TEST(HandleMcpRequest, AnswersEachMethodByTheTable) {
  // The table shows these rules. ping answers {} whatever its params, and a missing id is echoed
  // as null. Method names are case-sensitive. notifications/cancelled is not in the table, so it
  // gets -32601 even without an id. notifications/initialized is never answered, even with an id.
  // tools/call with no id or a null id is refused with -32600.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"jsonrpc":"2.0","method":"ping","id":1,"params":{"a":1}})",
       R"({"jsonrpc":"2.0","result":{},"id":1})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", R"({"jsonrpc":"2.0","result":{},"id":null})"},
      {R"({"jsonrpc":"2.0","method":"ping","id":"s"})", R"({"jsonrpc":"2.0","result":{},"id":"s"})"},
      {R"({"jsonrpc":"2.0","method":"Ping","id":2})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Ping"},"id":2})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled"})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: notifications/cancelled"},"id":null})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","id":3})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_latest"}})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: tools/call requires an id"},"id":null})"},
      {R"({"jsonrpc":"2.0","method":"tools/call","id":null,"params":{"name":"get_latest"}})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid Request: tools/call requires an id"},"id":null})"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(dispatch(text), expected) << text;
  }
}

// tools/list reads the limits from the application state, so that call passes app.state(). The
// unknown-tool call runs with a null state and is refused with -32601 under its own id 5.
TEST(HandleMcpRequest, ToolsGoToTheToolListAndTheToolCallUnderTheRequestId) {
  // The list announces the configured series limits of the application state (100 and 10).
  testing::LiveApp app;
  const auto list = dispatch(R"({"jsonrpc":"2.0","method":"tools/list","id":4})", app.state());
  EXPECT_EQ(list, R"({"jsonrpc":"2.0","result":)" + tool_list_result_json({100, 10}) + R"(,"id":4})");

  const auto call =
      dispatch(R"({"jsonrpc":"2.0","method":"tools/call","id":5,"params":{"name":"no_such_tool"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(*call,
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Unknown tool: no_such_tool"},"id":5})");
}

TEST(HandleMcpRequest, InitializeAnswersTheSameWhateverTheClientAsks) {
  const auto reply = dispatch(
      R"({"jsonrpc":"2.0","method":"initialize","id":0,"params":{"protocolVersion":"2025-03-26","capabilities":{}}})");
  ASSERT_TRUE(reply);
  auto v = boost::json::parse(*reply);
  const auto& result = v.at("result").as_object();
  EXPECT_EQ(json::serialize_sorted(result.at("capabilities")), R"({"tools":{}})");
  EXPECT_EQ(result.at("instructions").as_string(), service::semantics_document());
  // The reply names the server's fixed protocol version, not the one in the client's params.
  EXPECT_EQ(result.at("protocolVersion").as_string(), "2025-06-18");
  EXPECT_EQ(json::serialize_sorted(result.at("serverInfo")), R"({"name":"kestrum","version":"1.7.2"})");
  // An id of 0 is echoed as the integer 0, not treated as absent.
  EXPECT_EQ(v.at("id").as_int64(), 0);
  // Keys of the result in ascending order on the wire.
  EXPECT_LT(reply->find("\"capabilities\""), reply->find("\"instructions\""));
  EXPECT_LT(reply->find("\"protocolVersion\""), reply->find("\"serverInfo\""));
}

}  // namespace
}  // namespace kestrum::mcp_server
