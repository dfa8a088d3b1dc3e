// Bodies produced piecewise: whole with Content-Length up to the threshold, streamed (chunked)
// above it with the same bytes, and a streamed answer finished, not cut, by a drain or by a client
// that has finished sending; what the client sends meanwhile waits for it; a client that leaves
// ends it.
#include "platform/http/text_body.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/http/router.hpp"
#include "test_server.hpp"

namespace kestrum::http::testing {
namespace {

// `size` bytes of a repeating pattern, handed out `step` bytes at a time (regardless of budget),
// with `pause_ms` of sleep before each part after the first.
// `produced`, when given, counts every byte handed out.
class Pattern final : public text::TextSource {
 public:
  Pattern(std::size_t size, std::size_t step, int pause_ms = 0, std::atomic<std::size_t>* produced = nullptr)
      : size_(size), step_(step), pause_ms_(pause_ms), produced_(produced) {}
  bool next(std::string& out, std::size_t budget) override {
    if (pause_ms_ > 0 && done_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
    const std::size_t start = out.size();
    while (done_ < size_ && out.size() - start < budget) {
      const std::size_t n = std::min(step_, size_ - done_);
      for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + (done_ + i) % 26));
      done_ += n;
    }
    if (produced_ != nullptr) *produced_ += out.size() - start;
    return done_ < size_;
  }

 private:
  std::size_t size_, step_;
  int pause_ms_;
  std::atomic<std::size_t>* produced_;
  std::size_t done_ = 0;
};

std::string pattern(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

Service pattern_router(std::size_t threshold, int pause_ms = 0) {
  Router r;
  r.route("/text/{size}", "GET", [=](Request& req) -> Task<Response> {
    const std::size_t size = std::stoul(std::string(*req.param("size")));
    co_return text_source_response(200, kTextPlain, std::make_unique<Pattern>(size, 300, pause_ms),
                                   threshold);
  });
  return r.build();
}

TEST(TextBody, WholeUpToTheThresholdStreamedAboveWithTheSameBytes) {
  TestServer srv(pattern_router(1000));
  Client c(srv.port());
  for (std::size_t size : {0, 1, 999, 1000, 1001, 1300, 250'000}) {
    SCOPED_TRACE(size);
    c.send(get("/text/" + std::to_string(size)));
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), 200);
    EXPECT_EQ(res->chunked(), size > 1000);
    EXPECT_EQ(res->count(bhttp::field::content_length), size > 1000 ? 0u : 1u);
    EXPECT_EQ((*res)[bhttp::field::content_type], kTextPlain);
    EXPECT_TRUE(res->body() == pattern(size));
    EXPECT_TRUE(res->keep_alive());
  }
  // HTTP/1.0 has no chunks: the body ends with the connection.
  Client old(srv.port());
  old.send("GET /text/5000 HTTP/1.0\r\n\r\n");
  const std::string raw = old.read_all();
  EXPECT_TRUE(raw.ends_with("\r\n\r\n" + pattern(5000)));
}

TEST(TextBody, ADrainFinishesAStreamedAnswer) {
  TestServer srv(pattern_router(1000, 20));
  Client c(srv.port());
  c.send(get("/text/200000"));
  bhttp::response_parser<bhttp::string_body> p;
  p.body_limit(boost::none);
  ASSERT_TRUE(c.read_head(p));
  srv.shutdown();
  boost::system::error_code ec;
  bhttp::read(c.socket(), c.buffer(), p, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(p.get().body() == pattern(200000));
  // Its head went out before the drain; the connection closes after the body.
  EXPECT_TRUE(c.closed_by_peer());
  EXPECT_TRUE(srv.wait_done(std::chrono::seconds(5)));
}

// A client that leaves mid-answer ends the production: the rest of the text is never made.
TEST(TextBody, AClientThatLeavesEndsTheProduction) {
  constexpr std::size_t kSize = std::size_t{1} << 30;
  std::atomic<std::size_t> produced{0};
  Router r;
  r.route("/long", "GET", [&](Request&) -> Task<Response> {
    co_return text_source_response(200, kTextPlain, std::make_unique<Pattern>(kSize, 4096, 0, &produced));
  });
  TestServer srv(r.build());
  {
    Client c(srv.port());
    c.send(get("/long"));
    bhttp::response_parser<bhttp::string_body> p;
    p.body_limit(boost::none);
    ASSERT_TRUE(c.read_head(p));
  }
  // The writes fail once the peer is gone; what was made by then stays far short of the whole.
  std::size_t seen = produced;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (produced == seen) break;
    seen = produced;
  }
  EXPECT_LT(produced.load(), kSize / 8);
  srv.shutdown();
  EXPECT_TRUE(srv.wait_done(std::chrono::seconds(5)));
}

// A client that sends its request and then shuts its sending side, as one-shot clients do, has
// only finished sending: it gets the whole answer, whole or streamed, then the connection closes.
TEST(TextBody, AClientThatHalfClosesGetsTheWholeAnswer) {
  TestServer srv(pattern_router(kStreamThreshold));
  struct Case {
    std::string name;
    std::string version;
    std::string extra;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.0", "HTTP/1.0", ""},
      {"HTTP/1.0 keep-alive", "HTTP/1.0", "Connection: keep-alive\r\n"},
      {"HTTP/1.1", "HTTP/1.1", ""},
      {"HTTP/1.1 close", "HTTP/1.1", "Connection: close\r\n"},
  };
  for (const auto& tc : cases) {
    for (std::size_t size : {std::size_t{5000}, kStreamThreshold, 3 * kStreamThreshold + 7}) {
      SCOPED_TRACE(tc.name + " " + std::to_string(size));
      Client c(srv.port(), std::chrono::seconds(30));
      c.send("GET /text/" + std::to_string(size) + " " + tc.version + "\r\nHost: t\r\n" + tc.extra + "\r\n");
      c.finish_sending();
      if (tc.version == "HTTP/1.0") {
        // Without chunks a streamed body ends with the connection: only the whole text tells it
        // apart from a cut one.
        const std::string raw = c.read_all();
        const auto body = raw.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << raw.substr(0, 200);
        EXPECT_EQ(raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
        EXPECT_EQ(raw.size() - body - 4, size);
        EXPECT_TRUE(raw.compare(body + 4, std::string::npos, pattern(size)) == 0);
      } else {
        auto res = c.read();
        ASSERT_TRUE(res);
        EXPECT_EQ(res->chunked(), size > kStreamThreshold);
        EXPECT_EQ(res->body().size(), size);
        EXPECT_TRUE(res->body() == pattern(size));
        EXPECT_TRUE(c.closed_by_peer());
      }
    }
  }
}

// Bytes that come while a long answer is written wait for it, as they do behind a whole answer:
// more pipelined requests than one head's worth, or a body the handler never reads.
TEST(TextBody, BytesThatComeDuringALongAnswerWaitForIt) {
  constexpr std::size_t kLong = 3 * kStreamThreshold;
  constexpr int kBehind = 1200;
  TestServer srv(pattern_router(kStreamThreshold));
  {
    std::string bytes = get("/text/" + std::to_string(kLong));
    for (int i = 0; i < kBehind; ++i) bytes += get("/text/" + std::to_string(i % 97));
    ASSERT_GT(bytes.size(), ServerOptions{}.header_limit);
    Client c(srv.port(), std::chrono::seconds(30));
    c.send(bytes);  // well within the socket buffers of a loopback connection
    auto first = c.read();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->chunked());
    EXPECT_TRUE(first->body() == pattern(kLong)) << first->body().size();
    for (int i = 0; i < kBehind; ++i) {
      auto res = c.read();
      ASSERT_TRUE(res) << "answer " << i;
      ASSERT_EQ(res->body(), pattern(i % 97)) << "answer " << i;
    }
  }
  // The unread body keeps the connection from serving more; it is closed after the answer.
  Client c(srv.port(), std::chrono::seconds(30));
  c.send("GET /text/" + std::to_string(kLong) + " HTTP/1.1\r\nHost: t\r\nContent-Length: 40000\r\n\r\n" +
         std::string(40000, 'x'));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(res->body() == pattern(kLong)) << res->body().size();
  EXPECT_TRUE(c.closed_by_peer());
}

// Urgent data from the client while a long answer is written is not ours to read: the answer goes
// on whole (and the connection serves the next request), and the watch on the client, which the
// pending urgent byte wakes, pauses between looks rather than spinning.
TEST(TextBody, UrgentDataDuringALongAnswerDoesNotEndIt) {
  constexpr std::size_t kLong = 3 * kStreamThreshold;
  TestServer srv(pattern_router(kStreamThreshold));
  Client c(srv.port(), std::chrono::seconds(30));
  c.send(get("/text/" + std::to_string(kLong)));
  // More than the socket buffers take: the answer is still being written when the byte comes.
  ASSERT_EQ(::send(c.socket().native_handle(), "!", 1, MSG_OOB), 1);
  auto answer = c.read();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->body() == pattern(kLong)) << answer->body().size();
  c.send(get("/text/10"));
  auto next = c.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), pattern(10));
}

// Requests sent after one that closes the connection are not served, but they must not cut the
// long answer: the connection is closed without a reset once the answer is written.
TEST(TextBody, RequestsAfterAClosingOneDoNotCutItsLongAnswer) {
  constexpr std::size_t kLong = 3 * kStreamThreshold;
  TestServer srv(pattern_router(kStreamThreshold));
  for (const std::string version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    std::string bytes =
        "GET /text/" + std::to_string(kLong) + " " + version + "\r\nHost: t\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 200; ++i) bytes += get("/text/10");
    Client c(srv.port(), std::chrono::seconds(30));
    c.send(bytes);
    const std::string raw = c.read_all();
    const auto body = raw.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << raw.substr(0, 200);
    const std::string text = pattern(kLong);
    if (version == "HTTP/1.0") {
      EXPECT_EQ(raw.size() - body - 4, kLong);
    } else {
      EXPECT_TRUE(raw.ends_with("0\r\n\r\n")) << "the last chunk arrived";
    }
    EXPECT_NE(raw.find(text.substr(text.size() - 100)), std::string::npos) << "the answer's end arrived";
  }
}

// A client that resets the connection while a long answer waits on its next part ends the answer
// at once, not when that part is written; other clients are served meanwhile.
TEST(TextBody, AClientThatResetsEndsAStalledAnswerWhileOthersAreServed) {
  std::atomic<bool> entered{false};
  std::atomic<bool> ended{false};
  Router r;
  r.route("/stalled", "GET", [&](Request&) -> Task<Response> {
    Response res = make_response(200, {}, kTextPlain);
    res.stream = make_stream([&](StreamWriter& out) -> Task<void> {
      struct Flag {
        std::atomic<bool>& f;
        ~Flag() { f = true; }
      } flag{ended};
      co_await out.write(pattern(1000));
      entered = true;
      co_await sleep_ms(120'000);  // a part that takes long to make
    });
    res.stream_ends_by_itself = true;
    co_return res;
  });
  r.route("/short", "GET", [](Request&) -> Task<Response> { co_return text_response(200, "short"); });
  TestServer srv(r.build());
  Client c(srv.port());
  c.send(get("/stalled"));
  bhttp::response_parser<bhttp::string_body> p;
  ASSERT_TRUE(c.read_head(p));
  for (int i = 0; i < 1000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(entered.load());
  c.reset();

  Client other(srv.port());
  other.send(get("/short"));
  auto res = other.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "short");
  for (int i = 0; i < 3000 && (!ended || srv.server().connection_count() != 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(srv.server().connection_count(), 1u);  // the other client's, kept alive
}

}  // namespace
}  // namespace kestrum::http::testing
