#pragma once
// The status line and header block of a response as the connection sends them, written into a
// reusable buffer instead of a header container per response: the response's own headers in
// their order (less any length, transfer or connection header, which are the server's to set),
// then the framing, then the connection header when one is needed, then the empty line.
#include <cstdint>
#include <string>

#include "platform/http/http.hpp"

namespace kestrum::http::detail {

struct Framing {
  enum class Kind { Length, Chunked, None };
  Kind kind = Kind::None;
  std::uint64_t length = 0;  // for Kind::Length
};

// Appends the head to `out`. `version` is 10 or 11; `keep_alive` adds "Connection: close" to an
// HTTP/1.1 head that ends its connection and "Connection: keep-alive" to an HTTP/1.0 head that
// keeps it.
void append_response_head(std::string& out, unsigned version, unsigned status, const HeaderList& headers,
                          Framing framing, bool keep_alive);

}  // namespace kestrum::http::detail
