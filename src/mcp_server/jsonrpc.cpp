#include "mcp_server/jsonrpc.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value_stack.hpp>
#include <vector>

#include "mcp_server/result_text.hpp"
#include "platform/json/parse.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::mcp_server {
namespace {

using platform::Expected;
using platform::Failure;

// Where the members of the outermost object or array lie in text that has parsed as JSON, so
// that refusals after parsing can name a position. Offsets are byte indexes into the text.
struct Member {
  std::string_view key;  // the raw key token with its quotes; empty for array elements
  std::size_t key_end = 0;
  std::size_t value_last = 0;  // the last byte of the value
};

struct Layout {
  std::vector<Member> members;
  std::size_t close = 0;  // the closing bracket
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && is_space(t[i])) ++i;
  return i;
}

// `i` is at an opening quote; returns the index after the closing one.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// `i` is at the first byte of a value; returns the index after its last byte.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return i;
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    for (; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return i;
  }
  while (i < t.size() && !is_space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

// The text is known to be one valid JSON object or array (possibly inside whitespace).
Layout scan_outer(std::string_view t) {
  Layout out;
  std::size_t i = skip_space(t, 0);
  const bool object = t[i] == '{';
  i = skip_space(t, i + 1);
  while (i < t.size() && t[i] != '}' && t[i] != ']') {
    Member m;
    if (object) {
      const std::size_t key_end = skip_string(t, i);
      m.key = t.substr(i, key_end - i);
      m.key_end = key_end;
      i = skip_space(t, skip_space(t, key_end) + 1);  // past ':'
    }
    const std::size_t end = skip_value(t, i);
    m.value_last = end - 1;
    out.members.push_back(m);
    i = skip_space(t, end);
    if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
  }
  out.close = i;
  return out;
}

// A key token without escapes is its own text; one with escapes is decoded by the parser.
std::string key_text(std::string_view token) {
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  auto parsed = json::parse(token);
  return parsed && parsed->is_string() ? std::string(parsed->get_string()) : std::string();
}

platform::Failure at(std::string_view text, std::size_t pos, std::string_view what) {
  return platform::Failure{json::describe_at(what, text, pos)};
}

std::string wrong_type(const boost::json::value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_unexpected(v), expected);
}

std::optional<boost::json::value> present(const boost::json::value& v) {
  if (v.is_null()) return std::nullopt;
  return v;
}

constexpr std::array<std::string_view, 4> kFields = {"jsonrpc", "method", "params", "id"};

// Builds the value as the JSON library's own parser does, noting on the way whether a key of
// the outermost object that names a message field comes twice.
class MessageHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;

  MessageHandler(unsigned char* scratch, std::size_t size) : st({}, scratch, size) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return enter(); }
  bool on_object_end(std::size_t n, error_code&) {
    --depth_;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return enter(); }
  bool on_array_end(std::size_t n, error_code&) {
    --depth_;
    st.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    st.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    if (depth_ == 1) {
      key_.append(s.data(), s.size());
      note_outer_key();
    }
    st.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view, error_code&) {
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool message_key_repeated() const { return repeated_; }

  boost::json::value_stack st;

 private:
  bool enter() {
    ++depth_;
    return true;
  }
  void note_outer_key() {
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (key_ == kFields[f]) {
        repeated_ = repeated_ || seen_[f];
        seen_[f] = true;
      }
    }
    key_.clear();
  }

  std::size_t depth_ = 0;
  std::string key_;  // the outermost object's key being read, decoded
  std::array<bool, 4> seen_{};
  bool repeated_ = false;
};

// The message when its outermost object repeats no message key and holds "jsonrpc" and "method"
// as strings; none otherwise, for the reader that walks the text to word the refusal.
std::optional<JsonRpcRequest> well_formed(const boost::json::object& obj) {
  const auto* jsonrpc = obj.if_contains("jsonrpc");
  const auto* method = obj.if_contains("method");
  if (!jsonrpc || !jsonrpc->is_string() || !method || !method->is_string()) return std::nullopt;
  JsonRpcRequest req;
  req.jsonrpc = std::string(jsonrpc->get_string());
  req.method = std::string(method->get_string());
  if (const auto* params = obj.if_contains("params")) req.params = present(*params);
  if (const auto* id = obj.if_contains("id")) req.id = present(*id);
  return req;
}

// The layout is found only to place a refusal.
Expected<JsonRpcRequest> from_array(std::string_view text, const boost::json::array& arr) {
  std::optional<Layout> layout;
  const auto member_last = [&](std::size_t i) {
    if (!layout) layout = scan_outer(text);
    return layout->members[i].value_last;
  };
  JsonRpcRequest req;
  for (std::size_t i = 0; i < arr.size() && i < 4; ++i) {
    const auto& v = arr[i];
    if (i < 2) {
      if (!v.is_string()) return at(text, member_last(i), wrong_type(v, "a string"));
      (i == 0 ? req.jsonrpc : req.method) = std::string(v.get_string());
    } else {
      (i == 2 ? req.params : req.id) = present(v);
    }
  }
  if (arr.size() != 4) {
    const std::size_t pos = arr.size() > 4 ? member_last(4) : scan_outer(text).close;
    return at(text, pos,
              fmt::format("invalid length {}, expected struct JsonRpcRequest with 4 elements", arr.size()));
  }
  return req;
}

Expected<JsonRpcRequest> from_object(std::string_view text, const boost::json::object& obj) {
  // The parsed object keeps only the last of repeated keys, so the members are walked in the
  // text, in order, as they were written.
  const Layout layout = scan_outer(text);
  JsonRpcRequest req;
  std::array<bool, 4> seen{};
  for (const Member& m : layout.members) {
    const std::string key = key_text(m.key);
    std::size_t field = kFields.size();
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (key == kFields[f]) field = f;
    }
    if (field == kFields.size()) continue;
    if (seen[field]) return at(text, m.key_end - 1, fmt::format("duplicate field `{}`", key));
    seen[field] = true;
    const boost::json::value& v = obj.at(key);
    if (field < 2) {
      if (!v.is_string()) return at(text, m.value_last, wrong_type(v, "a string"));
      (field == 0 ? req.jsonrpc : req.method) = std::string(v.get_string());
    } else {
      (field == 2 ? req.params : req.id) = present(v);
    }
  }
  for (std::size_t f = 0; f < 2; ++f) {
    if (!seen[f]) return at(text, layout.close, fmt::format("missing field `{}`", kFields[f]));
  }
  return req;
}

}  // namespace

const platform::Expected<boost::json::value>& MessageBody::value() {
  if (!parsed_) parse();
  return *parsed_;
}

bool MessageBody::message_keys_unique() {
  if (!parsed_) parse();
  return message_keys_unique_;
}

void MessageBody::parse() {
  boost::json::parse_options options;
  options.max_depth = json::kDefaultMaxDepth;
  // Scratch space for the values under construction, as the JSON reader keeps it.
  unsigned char scratch[2048];
  boost::json::basic_parser<MessageHandler> parser(options, scratch, sizeof scratch);
  parser.handler().st.reset();
  boost::system::error_code ec;
  const std::size_t consumed = parser.write_some(false, text_.data(), text_.size(), ec);
  if (!ec && consumed == text_.size()) {
    message_keys_unique_ = !parser.handler().message_key_repeated();
    parsed_.emplace(parser.handler().st.release());
    return;
  }
  // Not one JSON value: the JSON reader words why, in the words of every other refusal.
  parsed_.emplace(json::parse(text_));
}

Expected<JsonRpcRequest> read_request(MessageBody& body) {
  const auto& parsed = body.value();
  if (!parsed) return parsed.failure();
  const std::string_view text = body.text();
  const boost::json::value& v = parsed.value();
  if (v.is_object()) {
    if (body.message_keys_unique()) {
      if (auto req = well_formed(v.get_object())) return std::move(*req);
    }
    return from_object(text, v.get_object());
  }
  if (v.is_array()) return from_array(text, v.get_array());
  std::size_t last = text.size();
  while (last > 0 && is_space(text[last - 1])) --last;
  return at(text, last == 0 ? 0 : last - 1, wrong_type(v, "struct JsonRpcRequest"));
}

Expected<JsonRpcRequest> read_request(std::string_view text) {
  MessageBody body(text);
  return read_request(body);
}

std::string write_response(const JsonRpcResponse& response) {
  std::string out;
  json::Writer w(out);
  w.begin_object(json::Writer::KeyOrder::AsWritten);
  w.member("jsonrpc", "2.0");
  if (response.result) w.key("result").raw(*response.result);
  if (response.result_parts) w.key("result").raw(service::whole_text(*response.result_parts));
  if (response.error) {
    w.key("error").begin_object(json::Writer::KeyOrder::AsWritten);
    w.member("code", response.error->code).member("message", response.error->message);
    w.end_object();
  }
  w.key("id").value(response.id);
  w.end_object();
  return out;
}

std::unique_ptr<service::AnswerText> response_text(JsonRpcResponse response) {
  if (!response.result_parts) return std::make_unique<service::WholeText>(write_response(response));
  // The envelope's members before and after the result, as write_response places them.
  std::string head;
  json::Writer(head).begin_object(json::Writer::KeyOrder::AsWritten).member("jsonrpc", "2.0").key("result");
  std::string tail = R"(,"id":)";
  json::Writer(tail).value(response.id);
  tail += '}';
  return std::make_unique<FramedText>(std::move(head), std::move(response.result_parts), std::move(tail));
}

}  // namespace kestrum::mcp_server
