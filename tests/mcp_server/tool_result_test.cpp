// Tool results: the success, refusal and failure shapes as written on the wire.
#include "mcp_server/tool_result.hpp"

#include <gtest/gtest.h>

namespace kestrum::mcp_server {
namespace {

using service::ServiceError;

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

}  // namespace
}  // namespace kestrum::mcp_server
