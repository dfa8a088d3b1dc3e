// Long answers (records, snapshot, episodes) over a live server: streamed with chunked framing as
// they are written, with the bytes of the whole-text answer, memory bounded by the records rather
// than their text, and an early end when the client goes away. Short answers keep their Content-Length.
#include <gtest/gtest.h>
#include <malloc.h>

#include "handlers/handlers.hpp"
#include "platform/http/router.hpp"
#include "platform/http/test_server.hpp"
#include "platform/http/text_body.hpp"
#include "service/format.hpp"
#include "service/queries.hpp"
#include "support/store_fixture.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUM_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_TEST_ASAN 1
#endif
#ifdef KESTRUM_TEST_ASAN
// The sanitizer runtime's count of live heap bytes (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kestrum::handlers {
namespace {

using namespace std::chrono_literals;
using http::testing::Client;
using service::testing::LiveStore;
using service::testing::StoreLimits;

// Bytes of heap in use by the whole process.
std::size_t heap_in_use() {
#ifdef KESTRUM_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

http::Service record_routes(const StateHandle& state) {
  http::Router r;
  r.route("/api/v1/dump", "GET", [state](http::Request& req) { return dump_tag(state, req); });
  r.route("/api/v1/latest", "GET", [state](http::Request& req) { return get_latest(state, req); });
  r.route("/api/v1/snapshot", "GET", [state](http::Request& req) { return get_snapshot(state, req); });
  r.route("/api/v1/episodes", "GET", [state](http::Request& req) { return get_episodes(state, req); });
  return r.build();
}

// The whole-text answer of a dump of `tag`, as the route wrote it before answers were streamed.
std::string whole_dump(LiveStore& store, const std::string& tag) {
  auto result = store.svc().classify_query(store.run(store.svc().dump_tag(tag, "client", std::nullopt)));
  return service::format_query_result(result.value());
}

// One store for every test: a tag whose dump is several MiB of text, and a small one.
class LargeAnswers : public ::testing::Test {
 protected:
  static constexpr int kRecords = 12000;

  static void SetUpTestSuite() {
    store_ = new LiveStore(StoreLimits{.buffer_length = kRecords}, 2);
    // Posted from a few threads at once: the order of the records does not matter here.
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([t] {
        for (int i = t; i < kRecords; i += 4) store_->post(service::testing::client_payload("BIG", i));
      });
    }
    for (auto& p : posters) p.join();
    store_->post(service::testing::client_payload("SMALL", 1));
    // "lost" rises on every other record: an episode each.
    for (int i = 0; i < kRecords; ++i)
      store_->post(service::testing::client_payload("JUMPS", i, (i + 1) / 2));
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  static LiveStore* store_;
};
LiveStore* LargeAnswers::store_ = nullptr;

TEST_F(LargeAnswers, ALongDumpArrivesChunkedWithTheSameBytesAndAShortOneKeepsItsLength) {
  const std::string expected = whole_dump(*store_, "BIG");
  ASSERT_GT(expected.size(), http::kStreamThreshold);
  http::testing::TestServer srv(record_routes(store_->state()));
  Client c(srv.port());
  for (int round = 0; round < 2; ++round) {  // the connection stays usable after a stream
    c.send(http::testing::get("/api/v1/dump?tag=BIG&type=client"));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_TRUE(res->chunked());
    EXPECT_EQ(res->count(boost::beast::http::field::content_length), 0u);
    EXPECT_EQ((*res)[boost::beast::http::field::content_type], "application/json");
    EXPECT_TRUE(res->body() == expected) << res->body().size() << " vs " << expected.size();
  }
  c.send(http::testing::get("/api/v1/dump?tag=SMALL&type=client"));
  auto small = c.read();
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->chunked());
  EXPECT_EQ(small->body(), whole_dump(*store_, "SMALL"));
  EXPECT_EQ((*small)[boost::beast::http::field::content_length], std::to_string(small->body().size()));
}

TEST_F(LargeAnswers, LongSnapshotAndEpisodesAnswersArriveChunkedWithTheSameBytes) {
  const auto& svc = store_->svc();
  const auto latest = svc.classify_query(store_->run(svc.get_latest("BIG", "client", kRecords)));
  const auto status = svc.classify_status(store_->run(svc.get_status("BIG", "client")));
  const std::string snapshot =
      "{\"latest\":" + service::format_query_result(latest.value()) +
      ",\"status\":" + service::format_status_result(status.value(), "BIG", "client") + "}";
  service::EpisodesQuery q;
  q.type = "client";
  q.tag = "JUMPS";
  q.field = "lost";
  q.samples = std::to_string(kRecords);
  q.limit = "1000000";
  auto episodes = svc.classify_episodes(store_->run(svc.get_episodes(q)));
  const std::string episodes_text = service::whole_text(*episodes.value());
  const struct {
    std::string target;
    const std::string& expected;
  } cases[] = {
      {"/api/v1/snapshot?tag=BIG&type=client&limit=" + std::to_string(kRecords), snapshot},
      {"/api/v1/episodes?type=client&tag=JUMPS&field=lost&limit=1000000&samples=" + std::to_string(kRecords),
       episodes_text},
  };
  http::testing::TestServer srv(record_routes(store_->state()));
  Client c(srv.port());
  for (const auto& t : cases) {
    ASSERT_GT(t.expected.size(), http::kStreamThreshold) << t.target;
    c.send(http::testing::get(t.target));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_TRUE(res->chunked()) << t.target;
    EXPECT_TRUE(res->body() == t.expected)
        << t.target << " " << res->body().size() << " vs " << t.expected.size();
  }
  EXPECT_NE(episodes_text.find(R"("count":6000,)"), std::string::npos) << episodes_text.substr(0, 80);
}

TEST_F(LargeAnswers, ASlowReaderHoldsTheRecordsNotTheirText) {
  const std::size_t text_size = whole_dump(*store_, "BIG").size();
  http::testing::TestServer srv(record_routes(store_->state()));
  Client c(srv.port());
  const std::size_t before = heap_in_use();
  c.send(http::testing::get("/api/v1/dump?tag=BIG&type=client", "GET", "Connection: close\r\n"));
  std::size_t peak = 0, received = 0;
  char buf[32 * 1024];
  while (true) {
    boost::system::error_code ec;
    const auto n = c.socket().read_some(boost::asio::buffer(buf), ec);
    if (ec) break;
    received += n;
    peak = std::max(peak, heap_in_use());
    std::this_thread::sleep_for(200us);
  }
  EXPECT_GT(received, text_size);
  const std::size_t growth = peak > before ? peak - before : 0;
  // The records copied out of the store take about 45% of their text, and the first part (the
  // threshold) is held until written: about 80% of the text here, falling towards 45% as the
  // answer grows. Built whole, the text would come on top of the records.
  EXPECT_LT(growth, text_size) << "text " << text_size << " bytes";
}

TEST_F(LargeAnswers, AClientThatLeavesEndsTheAnswerAtOnce) {
  http::testing::TestServer srv(record_routes(store_->state()));
  {
    Client c(srv.port());
    int small = 16 * 1024;
    ::setsockopt(c.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    c.send(http::testing::get("/api/v1/dump?tag=BIG&type=client"));
    char buf[4096];
    c.socket().read_some(boost::asio::buffer(buf));
  }  // gone after the first bytes
  const auto start = std::chrono::steady_clock::now();
  while (srv.server().connection_count() != 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(srv.server().connection_count(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace kestrum::handlers
