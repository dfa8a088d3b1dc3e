// Tool results: the success, refusal and failure shapes as written on the wire.
#include "mcp_server/tool_result.hpp"

#include <gtest/gtest.h>

#include "mcp_server/result_text.hpp"

namespace kestrum::mcp_server {
namespace {

using service::ServiceError;
using service::WholeText;

// The text of `t` from its current position, asked for `budget` bytes at a time.
std::string drain(service::AnswerText& t, std::size_t budget) {
  std::string out;
  while (t.next(out, budget)) {
  }
  return out;
}

// A value with every kind of byte the escaper treats apart: quotes, backslashes, an escaped
// control character and multi-byte UTF-8 (cut anywhere by small budgets).
const std::string kAwkwardValue =
    "{\"a\":\"caf\xc3\xa9 \\\"q\\\" \\\\ \\u0001 \xf0\x9f\x98\x80\",\"b\":[1,2.5,null]}";

JsonRpcResponse piecewise(boost::json::value id, const std::string& value) {
  JsonRpcResponse r;
  r.result_parts = std::make_unique<ToolSuccessText>(std::make_unique<WholeText>(value));
  r.id = std::move(id);
  return r;
}

TEST(ToolResult, SuccessCarriesTheValueAsTextAndStructuredContent) {
  const auto r = mcp_success(boost::json::value("abc"), R"({"sequence":7,"status":"ok"})");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.id, boost::json::value("abc"));
  EXPECT_EQ(*r.result,
            R"({"content":[{"text":"{\"sequence\":7,\"status\":\"ok\"}","type":"text"}],"isError":false,)"
            R"("structuredContent":{"sequence":7,"status":"ok"}})");
}

TEST(ToolResult, ErrorCarriesThePrefixedMessageOnly) {
  const auto r = mcp_error(boost::json::value(3), "argument 'tag' must be a \"string\"");
  EXPECT_EQ(
      *r.result,
      R"({"content":[{"text":"Error: argument 'tag' must be a \"string\"","type":"text"}],"isError":true})");
}

TEST(ToolResult, FailureMessages) {
  const struct {
    ServiceError error;
    const char* text;
  } cases[] = {
      {ServiceError::invalid_request("limit must be a positive integer"), "limit must be a positive integer"},
      {ServiceError::overloaded("server overloaded", 5),
       "server overloaded, try again later (retry_after_secs=5)"},
      {ServiceError::overloaded("server overloaded", 0), "server overloaded, try again later"},
      {ServiceError::overloaded("storage full for tag 'B': maximum concurrent tags reached", 5),
       "storage full for tag 'B': maximum concurrent tags reached (retry_after_secs=5)"},
      {ServiceError::overloaded("storage full for tag 'B': maximum concurrent tags reached", 0),
       "storage full for tag 'B': maximum concurrent tags reached"},
      {ServiceError::internal(), "internal storage error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_message(c.error), c.text);
    EXPECT_EQ(
        *mcp_failure(boost::json::value(nullptr), c.error).result,
        std::string(R"({"content":[{"text":"Error: )") + c.text + R"(","type":"text"}],"isError":true})");
  }
}

// A success produced piecewise is byte for byte the success built whole, in parts of any size,
// and again after a restart; so is the JSON-RPC reply around it, whatever the id.
TEST(ToolResult, PiecewiseSuccessAndReplyAreTheWholeOnes) {
  const std::string whole = *mcp_success(boost::json::value(1), kAwkwardValue).result;
  ToolSuccessText text(std::make_unique<WholeText>(kAwkwardValue));
  for (std::size_t budget : {1, 2, 3, 5, 8, 13, 64, 1 << 20}) {
    text.restart();
    EXPECT_EQ(drain(text, budget), whole) << budget;
  }
  for (const boost::json::value& id : {boost::json::value(7), boost::json::value("a\"b\xc3\xa9"),
                                       boost::json::value(nullptr), boost::json::value(-2.5)}) {
    const std::string expected = write_response(mcp_success(id, kAwkwardValue));
    EXPECT_EQ(write_response(piecewise(id, kAwkwardValue)), expected);
    for (std::size_t budget : {1, 4, 100, 1 << 20}) {
      auto reply = response_text(piecewise(id, kAwkwardValue));
      EXPECT_EQ(drain(*reply, budget), expected) << budget;
      reply->restart();
      EXPECT_EQ(drain(*reply, budget), expected) << budget;
    }
    // A reply known whole comes out unchanged.
    EXPECT_EQ(drain(*response_text(mcp_success(id, kAwkwardValue)), 3), expected);
  }
}

// Up to the limit a value is built into the result whole; one byte more and it is kept to be
// written as it is serialised, with the same bytes.
TEST(ToolResult, OnlyAValueOverTheLimitIsKeptPiecewise) {
  for (std::size_t size : {kWholeResultLimit, kWholeResultLimit + 1, 3 * kWholeResultLimit}) {
    const std::string value = '"' + std::string(size - 2, '\\') + '"';
    const std::string whole = write_response(mcp_success(boost::json::value(5), value));
    auto r = mcp_success(boost::json::value(5), std::make_unique<WholeText>(value));
    EXPECT_EQ(r.result.has_value(), size <= kWholeResultLimit) << size;
    EXPECT_EQ(r.result_parts != nullptr, size > kWholeResultLimit) << size;
    EXPECT_EQ(drain(*response_text(std::move(r)), 4096), whole) << size;
  }
}

}  // namespace
}  // namespace kestrum::mcp_server
