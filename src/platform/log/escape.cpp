#include "platform/log/escape.hpp"

#include <cstdint>

namespace kestrum::log {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the well-formed UTF-8 sequence at the start of `s` (which begins with a byte >= 0x80),
// or 0 when it is not one (stray continuation, overlong form, surrogate, above U+10FFFF, cut short).
std::size_t utf8_length(std::string_view s, std::uint32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// Walks `s`, copying plain runs unchanged and handing everything else to the policy.
template <typename Special, typename Control, typename Invalid>
void escape(std::string& out, std::string_view s, Special special, Control control, Invalid invalid) {
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&] {
    out.append(s.data() + run, i - run);
  };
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
    std::uint32_t cp = 0;
    std::size_t len = utf8_length(s.substr(i), cp);
    if (len == 0) {
      flush();
      invalid(c);
      run = ++i;
    } else if (cp <= 0x9F) {  // C1 control
      flush();
      control(cp);
      run = i += len;
    } else {
      i += len;
    }
  }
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
          case '\n': out.append("\\n"); return;
          case '\r': out.append("\\r"); return;
          case '\t': out.append("\\t"); return;
          case '\b': out.append("\\b"); return;
          case '\f': out.append("\\f"); return;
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
          case '\n': out.append("\\n"); return;
          case '\r': out.append("\\r"); return;
          case '\t': out.append("\\t"); return;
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
