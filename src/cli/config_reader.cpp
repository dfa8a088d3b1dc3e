// A strict, schema-driven JSON reader for the configuration file. It reads the text once,
// front to back, knowing at each point which section or key type it expects, so nesting is
// bounded by the schema and every refusal can name the key, the type and the line and column.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <span>
#include <vector>

#include "cli/config.hpp"

namespace kestrum::cli {
namespace {

// Thrown inside the reader only; parse_config turns it into a message.
struct ReadError {
  // Carries no position; parse_config appends the line and column.
  std::string message;
  // Byte offset into the text, turned into a line and column only on failure.
  std::size_t offset;
};

// A cursor over the whole configuration text. s_ is a view, so the text must outlive the reader.
// Every failure throws ReadError, so no caller ever continues with a half-read value.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  [[noreturn]] void fail(std::string message, std::size_t at) const {
    throw ReadError{std::move(message), at};
  }
  // Without an explicit offset, the error points at the current cursor.
  [[noreturn]] void fail(std::string message) const { fail(std::move(message), pos_); }

  // Only the four JSON white-space bytes are skipped; any other byte, such as a form feed or a
  // byte-order mark, reaches the token checks and fails there.
  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= s_.size(); }
  // No bounds check: callers test at_end first, as next_token does.
  char peek() const { return s_[pos_]; }
  std::size_t pos() const { return pos_; }
  void advance() { ++pos_; }

  // Skips white space and fails with an end-of-input message naming `what` at the end.
  char next_token(std::string_view what) {
    skip_ws();
    // `what` names the construct being read: text that ends after a comma inside braces gives "EOF
    // while parsing an object".
    if (at_end()) fail(fmt::format("EOF while parsing {}", what));
    return peek();
  }

  std::string read_string() {
    // The caller has seen the '"' at the cursor, so it is consumed without a check.
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) fail("EOF while parsing a string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Raw bytes below 0x20 must be escaped; everything from 0x20 up, UTF-8 sequences included,
      // is copied unchanged.
      if (static_cast<unsigned char>(c) < 0x20)
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) fail("EOF while parsing a string");
      const char e = s_[pos_];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          ++pos_;
          std::uint32_t cp = read_hex4();
          // A low surrogate may only follow a high one; the error points at its first hex digit,
          // four bytes back.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape", pos_ - 4);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              fail("lone leading surrogate in hex escape");
            }
            pos_ += 2;
            const std::uint32_t lo = read_hex4();
            if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape", pos_ - 4);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          continue;  // read_hex4 already moved past the digits
        }
        default:
          fail("invalid escape");
      }
      ++pos_;
    }
  }

  // A JSON number token: its text and whether it is a whole number (no fraction, no exponent).
  struct Number {
    std::string_view text;
    bool integral;
  };

  // Follows the JSON number grammar: an optional minus, then 0 or a digit run without a leading
  // zero, then an optional fraction and an optional exponent. The text is returned unconverted so
  // that callers can quote it in errors.
  Number read_number() {
    const std::size_t start = pos_;
    bool integral = true;
    // Callers only come here with the cursor on '-' or a digit, so this index is in range.
    if (s_[pos_] == '-') ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (s_[pos_] == '0') {
      ++pos_;
      // A leading zero followed by a digit, as in 012, fails pointing at the 1.
      if (!at_end() && is_digit(s_[pos_])) fail("invalid number", pos_);
    } else if (is_digit(s_[pos_])) {
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    } else {
      fail("invalid number");
    }
    if (!at_end() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      // A fraction needs at least one digit: "1." at the end of the text is an EOF error, "1.x" an
      // invalid number.
      if (at_end() || !is_digit(s_[pos_])) fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(s_[pos_])) fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    // "-0" gives integral true with the text "-0"; "1e2" gives integral false.
    return Number{s_.substr(start, pos_ - start), integral};
  }

  // Reads one of the literals true, false, null.
  std::string_view read_literal() {
    // A prefix match only: "nullx" consumes "null" and leaves the "x" for whatever reads next.
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.compare(pos_, lit.size(), lit) == 0) {
        pos_ += lit.size();
        return lit;
      }
    }
    // Reached from wrong_type after the first byte was t, f or n but no literal followed.
    fail("expected value");
  }

  // Consumes `null` if it is the next token.
  bool take_null() {
    // Callers come here after next_token, so pos_ lies inside the text and compare clips the
    // length at its end.
    if (s_.compare(pos_, 4, "null") == 0) {
      pos_ += 4;
      return true;
    }
    return false;
  }

  // Reads the value at the cursor only to describe it in a type error, then fails.
  [[noreturn]] void wrong_type(std::string_view expected) {
    // The value is parsed only to quote it, e.g. "invalid type: string \"80\", expected u16", and
    // the error points at the value's first byte.
    const std::size_t start = pos_;
    const char c = peek();
    std::string found;
    if (c == '"') {
      found = fmt::format("string {}", quote(read_string()));
    } else if (c == '-' || is_digit(c)) {
      const Number n = read_number();
      found = fmt::format("{} `{}`", n.integral ? "integer" : "floating point", n.text);
    } else if (c == 't' || c == 'f' || c == 'n') {
      const std::string_view lit = read_literal();
      found = lit == "null" ? std::string("null") : fmt::format("boolean `{}`", lit);
    } else if (c == '{') {
      found = "map";
    } else if (c == '[') {
      found = "sequence";
    } else {
      // Any other byte, such as '}' or a letter other than t, f or n, does not start a value at
      // all.
      fail("expected value");
    }
    fail(fmt::format("invalid type: {}, expected {}", found, expected), start);
  }

  // Takes null as unset, otherwise an integer no greater than max; type_name appears in the
  // messages, so a port of 70000 fails with "invalid value: integer `70000`, expected u16".
  std::optional<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view type_name) {
    const char c = next_token("a value");
    if (take_null()) return std::nullopt;
    // Strings, booleans, objects and arrays are reported with their own type.
    if (c != '-' && !is_digit(c)) wrong_type(type_name);
    const std::size_t start = pos_;
    const Number n = read_number();
    if (!n.integral)
      fail(fmt::format("invalid type: floating point `{}`, expected {}", n.text, type_name), start);
    std::uint64_t v = 0;
    // Negative zero is the only negative number accepted: "-0" reads as 0, while "-1" fails as an
    // invalid value.
    const bool negative = n.text.front() == '-';
    const std::string_view digits = negative ? n.text.substr(1) : n.text;
    // from_chars reports result_out_of_range past 2^64-1, which fails in the same way as a value
    // above max.
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    const bool fits =
        ec == std::errc() && ptr == digits.data() + digits.size() && (!negative || v == 0) && v <= max;
    if (!fits) fail(fmt::format("invalid value: integer `{}`, expected {}", n.text, type_name), start);
    return v;
  }

  std::optional<bool> read_bool() {
    next_token("a value");
    if (take_null()) return std::nullopt;
    if (s_.compare(pos_, 4, "true") == 0) {
      pos_ += 4;
      return true;
    }
    if (s_.compare(pos_, 5, "false") == 0) {
      pos_ += 5;
      return false;
    }
    wrong_type("a boolean");
  }

  std::optional<std::string> read_text() {
    const char c = next_token("a value");
    if (take_null()) return std::nullopt;
    if (c != '"') wrong_type("a string");
    return read_string();
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Reads exactly four hex digits in either case, moving past each one; "00e9" gives 0xE9.
  std::uint32_t read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail("EOF while parsing a string");
      const char h = s_[pos_];
      std::uint32_t d;
      if (h >= '0' && h <= '9') {
        d = static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        d = static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        d = static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        fail("invalid escape");
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // Encodes one scalar value as one to four UTF-8 bytes; surrogates never reach it, because
  // read_string refuses lone ones and combines pairs. 0xE9 becomes C3 A9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A found string as shown in a message: in double quotes, with quotes, backslashes and control
  // characters escaped so the message stays on one line.
  static std::string quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      } else {
        out.push_back(c);
      }
    }
    out.push_back('"');
    return out;
  }

  // A view of the caller's text; pos_ is the byte offset of the next unread character.
  std::string_view s_;
  std::size_t pos_ = 0;
};

// One declared key of a section and how its value is read into the section.
template <typename S>
struct Key {
  std::string_view name;
  // Reads the key's value at the cursor and stores it in the section; the table entries are
  // captureless lambdas, which convert to this pointer.
  void (*read)(Reader&, S&);
};

// Formats the declared names for the unknown-field message, e.g. `count`, `buffer_length`,
// `idle_timeout`.
std::string key_list(auto const& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", keys[i].name);
  }
  return out;
}

// Reads a section written as an object of its keys, as an array of its values in declaration
// order, or as null (unset). `short_array_ok` lets an array stop early (the whole file).
template <typename S, std::size_t N>
std::optional<S> read_section(Reader& r, std::string_view type_name, const std::array<Key<S>, N>& keys,
                              bool short_array_ok = false) {
  // Taken before take_null so that an end of text is reported as an EOF error.
  const char c = r.next_token("a value");
  if (r.take_null()) return std::nullopt;
  const std::string expected = fmt::format("struct {}", type_name);
  S section{};
  if (c == '{') {
    r.advance();
    // Marks the keys already given, so a second occurrence is refused even when the first one was
    // null.
    std::array<bool, N> seen{};
    char t = r.next_token("an object");
    if (t == '}') {
      r.advance();
      return section;
    }
    for (;;) {
      if (t != '"') r.fail("key must be a string");
      const std::size_t key_at = r.pos();
      const std::string name = r.read_string();
      std::size_t index = N;
      // A linear search; no section has more than seven keys.
      for (std::size_t i = 0; i < N; ++i) {
        if (keys[i].name == name) index = i;
      }
      if (index == N) {
        // Errors about a key point at its opening quote, recorded before read_string moved on.
        r.fail(fmt::format("unknown field `{}`, expected one of {}", name, key_list(keys)), key_at);
      }
      if (seen[index]) r.fail(fmt::format("duplicate field `{}`", name), key_at);
      seen[index] = true;
      if (r.next_token("an object") != ':') r.fail("expected `:`");
      r.advance();
      // The key's reader consumes its value, which may itself be a nested section.
      keys[index].read(r, section);
      t = r.next_token("an object");
      if (t == '}') {
        r.advance();
        return section;
      }
      if (t != ',') r.fail("expected `,` or `}`");
      r.advance();
      t = r.next_token("an object");
      // A comma must be followed by another key: {"port": 1,} fails here.
      if (t == '}') r.fail("trailing comma");
    }
  }
  if (c == '[') {
    r.advance();
    std::size_t count = 0;
    char t = r.next_token("a list");
    if (t != ']') {
      for (;;) {
        // Checked before reading, so a fourth value in a three-key section fails at that value.
        if (count == N) r.fail(fmt::format("too many elements, expected {} with {} elements", expected, N));
        // Array elements map to keys by position: a storage section written as [25, 691200, 86400]
        // fills count, buffer_length and idle_timeout.
        keys[count].read(r, section);
        ++count;
        t = r.next_token("a list");
        if (t == ']') break;
        if (t != ',') r.fail("expected `,` or `]`");
        r.advance();
        t = r.next_token("a list");
        if (t == ']') r.fail("trailing comma");
      }
    }
    // Nested sections must list every key; only the top-level Config may stop early, leaving its
    // later sections unset.
    if (count < N && !short_array_ok) {
      r.fail(fmt::format("invalid length {}, expected {} with {} elements", count, expected, N));
    }
    // Consumes the closing ']'.
    r.advance();
    return section;
  }
  // Strings, numbers, booleans and any other byte are refused through wrong_type, with the struct
  // named as the expected type.
  r.wrong_type(expected);
}

constexpr std::uint64_t kU64Max = UINT64_MAX;
constexpr std::uint64_t kU16Max = UINT16_MAX;

std::optional<std::uint16_t> read_u16(Reader& r) {
  const auto v = r.read_unsigned(kU16Max, "u16");
  if (!v) return std::nullopt;
  // read_unsigned has already limited the value to 65535, so the cast keeps it unchanged.
  return static_cast<std::uint16_t>(*v);
}
std::optional<std::uint64_t> read_u64(Reader& r) {
  return r.read_unsigned(kU64Max, "u64");
}

const std::array<Key<NetworkConfig>, 3> kNetworkKeys{{
    {"listen_address", [](Reader& r, NetworkConfig& s) { s.listen_address = r.read_text(); }},
    {"port", [](Reader& r, NetworkConfig& s) { s.port = read_u16(r); }},
    {"request_timeout_secs", [](Reader& r, NetworkConfig& s) { s.request_timeout_secs = read_u64(r); }},
}};

const std::array<Key<AuthConfig>, 3> kAuthKeys{{
    {"sondrel_secret", [](Reader& r, AuthConfig& s) { s.sondrel_secret = r.read_text(); }},
    {"quarrow_secret", [](Reader& r, AuthConfig& s) { s.quarrow_secret = r.read_text(); }},
    {"mcp_secret", [](Reader& r, AuthConfig& s) { s.mcp_secret = r.read_text(); }},
}};

// One key table serves both client and server storage, whose fields have the same names.
template <typename S>
const std::array<Key<S>, 3> kStoreKeys{{
    {"count", [](Reader& r, S& s) { s.count = read_u64(r); }},
    {"buffer_length", [](Reader& r, S& s) { s.buffer_length = read_u64(r); }},
    {"idle_timeout", [](Reader& r, S& s) { s.idle_timeout = read_u64(r); }},
}};

const std::array<Key<StorageConfig>, 2> kStorageKeys{{
    {"client",
     [](Reader& r, StorageConfig& s) {
       s.client = read_section(r, "ClientStorageConfig", kStoreKeys<ClientStorageConfig>);
     }},
    {"server",
     [](Reader& r, StorageConfig& s) {
       s.server = read_section(r, "ServerStorageConfig", kStoreKeys<ServerStorageConfig>);
     }},
}};

const std::array<Key<McpConfig>, 5> kMcpKeys{{
    {"enabled", [](Reader& r, McpConfig& s) { s.enabled = r.read_bool(); }},
    {"listen_address", [](Reader& r, McpConfig& s) { s.listen_address = r.read_text(); }},
    {"port", [](Reader& r, McpConfig& s) { s.port = read_u16(r); }},
    {"allow_collect", [](Reader& r, McpConfig& s) { s.allow_collect = r.read_bool(); }},
    {"series_max_cells", [](Reader& r, McpConfig& s) { s.series_max_cells = read_u64(r); }},
}};

const std::array<Key<BackpressureConfig>, 3> kBackpressureKeys{{
    {"handler_channel_size", [](Reader& r, BackpressureConfig& s) { s.handler_channel_size = read_u64(r); }},
    {"actor_channel_size", [](Reader& r, BackpressureConfig& s) { s.actor_channel_size = read_u64(r); }},
    {"retry_after_secs", [](Reader& r, BackpressureConfig& s) { s.retry_after_secs = read_u64(r); }},
}};

const std::array<Key<EndpointsConfig>, 7> kEndpointsKeys{{
    {"dump", [](Reader& r, EndpointsConfig& s) { s.dump = r.read_bool(); }},
    {"max_query_limit", [](Reader& r, EndpointsConfig& s) { s.max_query_limit = read_u64(r); }},
    {"series_max_points", [](Reader& r, EndpointsConfig& s) { s.series_max_points = read_u64(r); }},
    {"series_max_tags", [](Reader& r, EndpointsConfig& s) { s.series_max_tags = read_u64(r); }},
    {"series_inflight", [](Reader& r, EndpointsConfig& s) { s.series_inflight = read_u64(r); }},
    {"series_max_cells", [](Reader& r, EndpointsConfig& s) { s.series_max_cells = read_u64(r); }},
    {"series_max_calls", [](Reader& r, EndpointsConfig& s) { s.series_max_calls = read_u64(r); }},
}};

const std::array<Key<Config>, 6> kConfigKeys{{
    {"network", [](Reader& r, Config& c) { c.network = read_section(r, "NetworkConfig", kNetworkKeys); }},
    {"auth", [](Reader& r, Config& c) { c.auth = read_section(r, "AuthConfig", kAuthKeys); }},
    {"storage", [](Reader& r, Config& c) { c.storage = read_section(r, "StorageConfig", kStorageKeys); }},
    {"mcp", [](Reader& r, Config& c) { c.mcp = read_section(r, "McpConfig", kMcpKeys); }},
    {"backpressure",
     [](Reader& r, Config& c) { c.backpressure = read_section(r, "BackpressureConfig", kBackpressureKeys); }},
    {"endpoints",
     [](Reader& r, Config& c) { c.endpoints = read_section(r, "EndpointsConfig", kEndpointsKeys); }},
}};

// 1-based line and column (in characters) of a byte offset.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  // Offsets past the end stop at the text's length.
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

platform::Expected<Config> parse_config(std::string_view text) {
  Reader r(text);
  try {
    r.skip_ws();
    if (r.at_end()) r.fail("EOF while parsing a value");
    // read_section would take null as an unset section; at the top level it is refused and
    // reported at offset 0 rather than at the null itself.
    if (r.take_null()) r.fail("invalid type: null, expected struct Config", 0);
    // read_section yields nullopt only for null, which was refused above, so config is always set
    // here.
    std::optional<Config> config = read_section(r, "Config", kConfigKeys, /*short_array_ok=*/true);
    r.skip_ws();
    // After the single top-level value, only white space may follow.
    if (!r.at_end()) r.fail("trailing characters");
    return std::move(*config);
  } catch (const ReadError& e) {
    const auto [line, column] = line_column(text, e.offset);
    return platform::Failure{fmt::format("{} at line {} column {}", e.message, line, column)};
  }
}

}  // namespace kestrum::cli
