// Long tool results on both transports: written as they are serialised, a bounded part at a time,
// with the bytes of the reply built whole, and no further once the client has gone.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "harness.hpp"
#include "mcp_server/router.hpp"
#include "mcp_server/sse.hpp"
#include "mcp_server/tool_result.hpp"
#include "platform/http/text_body.hpp"
#include "service/records_text.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::mcp_server {
namespace {

using service::testing::LiveStore;
using testing::Call;
using testing::header;

constexpr int kRecords = 4000;

std::string join(const std::vector<std::string>& chunks, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < chunks.size(); ++i) out += chunks[i];
  return out;
}

std::string dump_call(std::optional<int> limit) {
  std::string args = R"({"tag":"big","type":"client")";
  if (limit) args += ",\"limit\":" + std::to_string(*limit);
  args += "}";
  return R"({"jsonrpc":"2.0","method":"tools/call","id":9,"params":{"name":"dump_tag","arguments":)" + args +
         "}}";
}

// One tag holding enough records for its dump to pass the streaming threshold, shared by the
// tests (filling it is the slow part).
class LongResults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service::testing::StoreLimits limits;
    limits.buffer_length = kRecords;
    store_ = new LiveStore(limits);
    for (int i = 0; i < kRecords; ++i) store_->post(service::testing::client_payload("big", i));
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  // The reply the dump gets, built whole from the query service's answer as a short result is.
  static std::string whole_reply(std::optional<int> limit) {
    const auto& svc = store_->svc();
    std::optional<std::uint64_t> n;
    if (limit) n = static_cast<std::uint64_t>(*limit);
    auto result = svc.classify_query(store_->run(svc.dump_tag("big", "client", n)));
    EXPECT_TRUE(result.ok());
    service::RecordsText value(std::move(result).value());
    return write_response(mcp_success(boost::json::value(9), service::whole_text(value)));
  }

  static LiveStore* store_;
};

LiveStore* LongResults::store_ = nullptr;

TEST_F(LongResults, StreamableHttpWritesTheWholeReplysBytesInBoundedParts) {
  const http::Service router = build_router(McpServerState(store_->state(), false));
  const auto post = [&](std::optional<int> limit, std::size_t writes) {
    return testing::run(router, Call{"POST", "/mcp", testing::post_headers(), dump_call(limit)}, writes);
  };

  // Short: built whole. Longer than the value limit but under the streaming threshold: produced
  // piecewise, sent whole with its length.
  for (const int limit : {2, 600}) {
    SCOPED_TRACE(limit);
    const std::string expected = whole_reply(limit);
    EXPECT_EQ(expected.size() > 2 * kWholeResultLimit, limit == 600);
    EXPECT_LT(expected.size(), http::kStreamThreshold);
    auto [res, chunks] = post(limit, 1000);
    EXPECT_EQ(res.status, 200u);
    EXPECT_FALSE(res.stream);
    EXPECT_EQ(header(res, "Content-Type"), "application/json");
    EXPECT_EQ(res.body, expected);
  }

  const std::string expected = whole_reply(std::nullopt);
  ASSERT_GT(expected.size(), 2 * http::kStreamThreshold);
  auto [res, chunks] = post(std::nullopt, 100000);
  EXPECT_EQ(res.status, 200u);
  ASSERT_TRUE(res.stream);
  EXPECT_TRUE(res.stream_ends_by_itself);
  EXPECT_EQ(header(res, "Content-Type"), "application/json");
  EXPECT_TRUE(join(chunks) == expected);
  EXPECT_GT(chunks.size(), expected.size() / (2 * http::kStreamPart));
  for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_LT(chunks[i].size(), 2 * http::kStreamPart) << i;

  // A client that leaves ends the write: nothing is written after the refused part.
  auto [left, cut] = post(std::nullopt, 3);
  ASSERT_TRUE(left.stream);
  EXPECT_EQ(cut.size(), 3u);
  EXPECT_TRUE(join(cut) == expected.substr(0, join(cut).size()));
}

TEST_F(LongResults, SseWritesTheWholeReplyAsOneEventInBoundedParts) {
  McpServerState state(store_->state(), false);
  const auto table = state.sessions;
  const http::Service router = build_router(std::move(state));
  const auto open = [&] {
    http::Response stream = testing::respond(router, {"GET", "/mcp/sse", {}, ""});
    std::shared_lock lock(table->lock);
    return std::pair{std::move(stream), table->sessions.begin()->first};
  };
  const auto post = [&](const std::string& id, const std::string& body) {
    EXPECT_EQ(testing::respond(router, {"POST", "/mcp/message/" + id, {}, body}).status, 200u);
  };
  const std::string ping_event = "data: {\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}\n\n";
  const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":1})";

  {
    auto [stream, id] = open();
    post(id, dump_call(2));
    post(id, dump_call(600));
    post(id, dump_call(std::nullopt));
    post(id, ping);
    // The session leaves the table: its stream delivers what waits, then ends.
    {
      std::unique_lock lock(table->lock);
      table->sessions.clear();
    }
    const auto chunks = testing::drain(stream, 100000);
    ASSERT_GT(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].rfind("event: endpoint\n", 0), 0u);
    // A short reply is one write; a long one many, with no other event between them.
    EXPECT_EQ(chunks[1], "data: " + whole_reply(2) + "\n\n");
    EXPECT_EQ(chunks.back(), ping_event);
    const std::string expected =
        "data: " + whole_reply(600) + "\n\n" + "data: " + whole_reply(std::nullopt) + "\n\n" + ping_event;
    EXPECT_TRUE(join(chunks, 2) == expected);
    EXPECT_GT(chunks.size(), expected.size() / (2 * http::kStreamPart));
    for (const auto& chunk : chunks) EXPECT_LT(chunk.size(), 2 * http::kStreamPart);
  }

  // A client that leaves mid-event ends the write; the session goes with its stream.
  auto [stream, id] = open();
  post(id, dump_call(std::nullopt));
  const auto cut = testing::drain(stream, 3);
  EXPECT_EQ(cut.size(), 3u);
  EXPECT_TRUE(join(cut, 1) == ("data: " + whole_reply(std::nullopt)).substr(0, join(cut, 1).size()));
  stream = http::Response{};
  std::shared_lock lock(table->lock);
  EXPECT_TRUE(table->sessions.empty());
}

}  // namespace
}  // namespace kestrum::mcp_server
