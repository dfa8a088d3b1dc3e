// The request reader of both listeners: a request head under the server's header cap, the
// framing checks made before routing, the path and query that routing and authentication see,
// and a body (chunked or by length) under a route's limit, read the way a connection reads them:
// from a buffer that grows by what the socket delivers, several requests on one connection.
#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/framing.hpp"
#include "platform/http/http.hpp"

namespace bhttp = boost::beast::http;

namespace {

class Wire {
 public:
  explicit Wire(std::string_view input) : input_(input) {}

  // Feeds the parser until `done` holds; false when the input ran out or the parser refused.
  template <typename Parser, typename Done>
  bool read(Parser& parser, Done done) {
    while (!done()) {
      if (buffer_.size() == 0 && !deliver()) return false;
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) {
        if (!deliver()) return false;
        continue;
      }
      if (ec) return false;
    }
    return true;
  }

 private:
  // One socket read's worth: sizes vary so that heads and chunks arrive split anywhere.
  bool deliver() {
    if (offset_ >= input_.size()) return false;
    const std::size_t n =
        std::min<std::size_t>(input_.size() - offset_, 1 + (offset_ * 131 + reads_++ * 17) % 700);
    auto dst = buffer_.prepare(n);
    std::copy_n(input_.data() + offset_, n, static_cast<char*>(dst.data()));
    buffer_.commit(n);
    offset_ += n;
    return true;
  }

  std::string_view input_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
  boost::beast::flat_buffer buffer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Wire wire(std::string_view(reinterpret_cast<const char*>(data), size));
  for (int round = 0; round < 4; ++round) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(32 * 1024);
    if (!wire.read(parser, [&] { return parser.is_header_done(); })) return 0;

    const auto& msg = parser.get();
    if (kestrum::http::framing_refusal(msg.version(), msg) != 0) return 0;
    kestrum::http::HeaderList headers;
    for (const auto& f : msg) headers.add(f.name_string(), f.value());
    kestrum::http::Request request(std::string(msg.method_string()), std::string(msg.target()), msg.version(),
                                   std::move(headers));
    const std::string_view path = request.path();
    const std::string_view query = request.query();
    if (path.size() + query.size() > request.target().size() + 1) __builtin_trap();
    (void)request.header("Authorization");

    parser.body_limit(64 * 1024);
    if (!wire.read(parser, [&] { return parser.is_done(); })) return 0;
    if (!parser.get().keep_alive()) return 0;
  }
  return 0;
}
