#include "platform/json/escape.hpp"

#include "platform/text/utf8.hpp"

namespace kestrum::json {

namespace {

// Escapes `text` into `out` (no quotes) and returns how many bytes it took: all of them when `complete`;
// otherwise a valid beginning of a UTF-8 sequence that the end of `text` cuts off is left for the caller.
std::size_t escape_into(std::string& out, std::string_view text, bool complete) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending run of bytes that need no escaping
  const auto flush = [&] { out.append(text.data() + run, i - run); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const text::Utf8Step step = text::utf8_step(text, i);
      if (step.length != 0) {
        i += step.length;
        continue;
      }
      if (!complete && step.valid_prefix != 0 && i + step.valid_prefix == text.size()) break;
      flush();
      out.append("\\ufffd");
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  flush();
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  escape_into(out, text, true);
  out.push_back('"');
}

void PartEscaper::append(std::string& out, std::string_view part) {
  if (held_.empty()) {
    held_.assign(part.substr(escape_into(out, part, false)));
    return;
  }
  // Rare: only a text cut at arbitrary bytes (not at element boundaries) leaves anything held.
  std::string joined = std::move(held_);
  joined.append(part);
  held_.assign(std::string_view(joined).substr(escape_into(out, joined, false)));
}

void PartEscaper::finish(std::string& out) {
  escape_into(out, held_, true);
  held_.clear();
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace kestrum::json
