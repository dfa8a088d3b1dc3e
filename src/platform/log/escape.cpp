/*
 * Escapes untrusted text through one byte walker, escape, which classifies each byte and hands it
 * to one of three callbacks. append_json_escaped and append_text_escaped differ only in the
 * callbacks they pass. Printable ASCII other than quote and backslash, and valid multibyte UTF-8
 * other than C1 controls, is copied in runs between `run` and `i`. flush is called before every
 * escape, so output order matches input order.
 */
#include "platform/log/escape.hpp"

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace kestrum::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Walks `s`, copying plain runs unchanged and handing everything else to the policy.
template <typename Special, typename Control, typename Invalid>
void escape(std::string& out, std::string_view s, Special special, Control control, Invalid invalid) {
  // `run` is the start of the pending unescaped bytes; flush appends s[run, i).
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      ++i;
      continue;
    }
    if (c == '\\' || c == '"') {
      flush();
      special(c);
      run = ++i;
      continue;
    }
    if (c < 0x80) {  // C0 or DEL
      flush();
      control(static_cast<std::uint32_t>(c));
      run = ++i;
      continue;
    }
    std::size_t len = text::utf8_sequence_length(s, i);
    // A zero length is taken as an invalid byte. Only that one byte is replaced, and the scan
    // resumes at the next byte.
    if (len == 0) {
      flush();
      invalid(c);
      run = ++i;
    } else if (c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {  // C1 control, U+0080..U+009F
      flush();
      control(static_cast<unsigned char>(s[i + 1]));
      // The whole two-byte sequence is consumed and replaced by the escape.
      run = i += len;
    } else {
      i += len;
    }
  }
  // Appends the trailing plain run; for empty input this appends nothing.
  flush();
}

}  // namespace

void append_json_escaped(std::string& out, std::string_view s) {
  escape(
      out, s,
      [&](unsigned char c) {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      },
      [&](std::uint32_t cp) {
        switch (cp) {
          case '\n':
            out.append("\\n");
            return;
          case '\r':
            out.append("\\r");
            return;
          case '\t':
            out.append("\\t");
            return;
          case '\b':
            out.append("\\b");
            return;
          case '\f':
            out.append("\\f");
            return;
          default:
            out.append("\\u00");
            out.push_back(kHex[cp >> 4]);
            out.push_back(kHex[cp & 0xF]);
        }
      },
      [&](unsigned char) { out.append("\\ufffd"); });
}

void append_text_escaped(std::string& out, std::string_view s) {
  auto hex_byte = [&](std::uint32_t v) {
    out.append("\\x");
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0xF]);
  };
  escape(
      out, s,
      [&](unsigned char c) {
        if (c == '\\') out.push_back('\\');
        out.push_back(static_cast<char>(c));
      },
      [&](std::uint32_t cp) {
        switch (cp) {
          case '\n':
            out.append("\\n");
            return;
          case '\r':
            out.append("\\r");
            return;
          case '\t':
            out.append("\\t");
            return;
          default:
            if (cp < 0x80) {
              hex_byte(cp);
            } else {
              out.append("\\u{");
              out.push_back(kHex[cp >> 4]);
              out.push_back(kHex[cp & 0xF]);
              out.push_back('}');
            }
        }
      },
      [&](unsigned char c) { hex_byte(c); });
}

}  // namespace kestrum::log
