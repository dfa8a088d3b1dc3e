// The hand-written response head against the one Beast's serializer writes for the same
// response: clients and stored expectations rely on the bytes, header order included.
#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/response_head.hpp"

namespace kestrum::http::detail {
namespace {

namespace bhttp = boost::beast::http;

// Builds the reference head through Beast; framing and Connection headers in the list are dropped,
// so only the framing argument and keep_alive decide Content-Length, Transfer-Encoding and
// Connection, as they must in the hand-written head too.
std::string beast_head(unsigned version, unsigned status, const HeaderList& headers, Framing framing,
                       bool keep_alive) {
  bhttp::response<bhttp::empty_body> msg;
  msg.version(version);
  msg.result(status);
  for (const auto& h : headers.all()) {
    if (header_name_equal(h.name, "Content-Length") || header_name_equal(h.name, "Transfer-Encoding") ||
        header_name_equal(h.name, "Connection")) {
      continue;
    }
    msg.insert(h.name, h.value);
  }
  // A Framing of any other kind adds no framing header at all.
  if (framing.kind == Framing::Kind::Length) msg.content_length(framing.length);
  if (framing.kind == Framing::Kind::Chunked) msg.chunked(true);
  msg.keep_alive(keep_alive);
  std::ostringstream out;
  // Streaming the base writes only the status line and headers, ending with the blank line, never
  // a body.
  out << msg.base();
  return out.str();
}

TEST(ResponseHead, MatchesBeastsSerializer) {
  HeaderList none;
  HeaderList usual;
  usual.add("content-type", "application/json");
  usual.add("X-Request-ID", "00000000ff");
  HeaderList framing_set;  // the server's own framing and connection headers win
  framing_set.add("Content-Length", "999");
  framing_set.add("connection", "upgrade");
  // Retry-After and Allow are ordinary headers, so they must keep their given order among the
  // dropped ones.
  framing_set.add("Retry-After", "1");
  framing_set.add("transfer-encoding", "gzip");
  framing_set.add("Allow", "GET,HEAD");
  struct Case {
    unsigned version;
    unsigned status;
    const HeaderList* headers;
    Framing framing;
    bool keep_alive;
  };
  // Statuses such as 100, 431 and 599 check the status line for codes outside the common answers.
  const std::vector<Case> cases = {
      {11, 200, &usual, {Framing::Kind::Length, 17}, true},
      {11, 200, &usual, {Framing::Kind::Length, 0}, false},
      {10, 200, &usual, {Framing::Kind::Length, 5}, true},
      {10, 404, &none, {Framing::Kind::Length, 5}, false},
      {11, 202, &none, {Framing::Kind::Chunked, 0}, true},
      {11, 200, &usual, {Framing::Kind::Chunked, 0}, false},
      {10, 200, &usual, {}, false},
      {11, 204, &none, {}, true},
      {11, 503, &framing_set, {Framing::Kind::Length, 0}, true},
      {11, 405, &framing_set, {Framing::Kind::Length, 3}, false},
      {11, 431, &none, {Framing::Kind::Length, 0}, false},
      {11, 100, &none, {}, true},
      {11, 599, &none, {Framing::Kind::Length, 0}, true},
  };
  for (const auto& c : cases) {
    const std::string expected = beast_head(c.version, c.status, *c.headers, c.framing, c.keep_alive);
    // The "kept|" prefix checks that append_response_head appends to out rather than replacing
    // what is already there.
    std::string out = "kept|";
    append_response_head(out, c.version, c.status, *c.headers, c.framing, c.keep_alive);
    EXPECT_EQ(out, "kept|" + expected) << c.version << " " << c.status;
  }
}

}  // namespace
}  // namespace kestrum::http::detail
