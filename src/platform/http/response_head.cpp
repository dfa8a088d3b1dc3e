/*
 * Writes a response head into a caller's buffer: the status line with its standard reason phrase,
 * the response's own headers minus the three the server controls, one framing header, a connection
 * header only where it departs from the version's default, then the blank line.
 */
#include "platform/http/response_head.hpp"

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace kestrum::http::detail {

namespace {

void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  // A 64-bit value has at most 20 digits, so the 24-byte buffer always suffices and .ptr marks the
  // end of the digits.
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

void append_response_head(std::string& out, unsigned version, unsigned status, const HeaderList& headers,
                          Framing framing, bool keep_alive) {
  namespace bhttp = boost::beast::http;
  out.append(version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ");
  append_number(out, status);
  out.push_back(' ');
  out.append(std::string_view(bhttp::obsolete_reason(bhttp::int_to_status(status))));
  out.append("\r\n");
  for (const auto& h : headers.all()) {
    // Skipped so the head never carries a second framing or a connection header at odds with
    // keep_alive.
    if (header_name_equal(h.name, "Content-Length") || header_name_equal(h.name, "Transfer-Encoding") ||
        header_name_equal(h.name, "Connection")) {
      continue;
    }
    append_field(out, h.name, h.value);
  }
  switch (framing.kind) {
    case Framing::Kind::Length:
      out.append("Content-Length: ");
      append_number(out, framing.length);
      out.append("\r\n");
      break;
    case Framing::Kind::Chunked:
      out.append("Transfer-Encoding: chunked\r\n");
      break;
    case Framing::Kind::None:
      break;
  }
  // HTTP/1.1 persists by default and 1.0 closes, so only a departure is written; e.g. 1.0 with
  // keep_alive yields keep-alive.
  if (version >= 11 && !keep_alive) out.append("Connection: close\r\n");
  if (version < 11 && keep_alive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
}

}  // namespace kestrum::http::detail
