#pragma once
// The HTTP types that handlers and layers share: a request whose body is read only on demand,
// a response (complete or streamed), and the service/layer function types that the router
// and the middleware are built from. Nothing here depends on Beast, so handlers compile fast.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/expected.hpp"
#include "platform/log/log.hpp"

namespace kestrum::http {

template <typename T>
using Task = boost::asio::awaitable<T>;

struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive ASCII comparison of header names.
bool header_name_equal(std::string_view a, std::string_view b) noexcept;

// Whether a header value holds only TAB and the bytes 0x20 to 0x7E; a value that does not is
// treated as absent (or as empty text) by every reader of request headers.
bool is_visible_header_value(std::string_view value) noexcept;

// An ordered list of headers; lookups ignore the case of the name.
class HeaderList {
 public:
  // The value of the first header called `name`, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every header called `name` by one header with `value`.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  void reserve(std::size_t n) { items_.reserve(n); }
  const std::vector<Header>& all() const noexcept { return items_; }
  bool empty() const noexcept { return items_.empty(); }

 private:
  std::vector<Header> items_;
};

// Writes chunks of a streamed response body. Used only from the producer's own coroutine.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  // Sends one chunk (empty chunks are skipped). False once the connection has gone; the
  // producer should then return.
  virtual Task<bool> write(std::string_view chunk) = 0;
};

// The producer of a streamed response body. The server runs it after sending the head and ends
// the body when it returns. Its pending await is cancelled (throws operation_aborted) when the
// client goes away or the server drains; a HEAD request destroys it without running it.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  virtual Task<void> run(StreamWriter& out) = 0;
};
using StreamBody = std::shared_ptr<StreamSource>;

// Wraps a (possibly move-only) callable `Task<void>(StreamWriter&)` as a stream body.
template <typename F>
StreamBody make_stream(F producer) {
  struct Impl final : StreamSource {
    explicit Impl(F f) : fn(std::move(f)) {}
    Task<void> run(StreamWriter& out) override { return fn(out); }
    F fn;
  };
  return std::make_shared<Impl>(std::move(producer));
}

// A response. With `stream` set, `body` is ignored: the head goes out with chunked transfer
// encoding and the producer writes the body. Content-Length is set by the server.
struct Response {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  StreamBody stream;
  // A stream that ends by itself (a long answer) is finished during a drain like any other response; one that
  // does not (an event stream) is ended by the drain.
  bool stream_ends_by_itself = false;
};

// A complete response with an optional content type (none when empty).
Response make_response(unsigned status, std::string body = {}, std::string_view content_type = {});
// "text/plain; charset=utf-8"
Response text_response(unsigned status, std::string body);
// "application/json"
Response json_response(unsigned status, std::string body);

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kApplicationJson = "application/json";
inline constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();

// Reads the body of the request it belongs to; implemented by the server's connection. The
// whole body, or the answer to give when it could not be read (413 over the limit, 400 for a
// malformed body); an answer with status 0 means the connection is gone.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Task<platform::Expected<std::string, Response>> read(std::uint64_t limit) = 0;
};

// Bounds the handling of a request in time; implemented by the connection that serves it.
class RequestDeadline {
 public:
  virtual ~RequestDeadline() = default;
  // From now on: once `timeout` has passed, the request's pending work is cancelled (the
  // operation it waits for completes with operation_aborted).
  virtual void start(std::chrono::steady_clock::duration timeout) = 0;
  // Ends the bound. True when it ran out: the work was cancelled, and the caller resets its
  // coroutine's cancellation state before it awaits anything else.
  virtual bool stop() = 0;
};

// One request as the layers and handlers see it. The head is parsed; the body stays on the
// socket until a handler asks for it, so a layer that answers early never reads it. Owned by
// the connection and valid until the response has been returned.
class Request {
 public:
  Request() = default;
  Request(std::string method, std::string target, unsigned version, HeaderList headers,
          BodySource* body = nullptr);

  std::string_view method() const noexcept { return method_; }
  // The request target exactly as received.
  std::string_view target() const noexcept { return target_; }
  // The raw path: the target before its first '?', not decoded or normalised. For an absolute-form target
  // ("http://host:port/p?q") the path component of the URI, "/" when it has none, so that routing and
  // authentication see the same path as for the origin form.
  std::string_view path() const noexcept;
  // The raw query: the text after the first '?' of the path and query, empty when there is none.
  std::string_view query() const noexcept;
  // 11 for HTTP/1.1, 10 for HTTP/1.0.
  unsigned version() const noexcept { return version_; }
  const HeaderList& headers() const noexcept { return headers_; }
  // The first header called `name` (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const { return headers_.get(name); }

  // The ceiling for read_body(). Layers and routes set it; the innermost setting wins.
  std::uint64_t body_limit = kNoBodyLimit;

  // Reads the whole body under body_limit. Call at most once.
  Task<platform::Expected<std::string, Response>> read_body();

  // Values of the `{name}` segments of the matched route pattern, raw (not percent-decoded).
  std::optional<std::string_view> param(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> params;

  // The innermost log span of this request; layers replace it with nested spans.
  log::SpanPtr span;

  // The time bound of the connection serving the request; none for a request built in-process,
  // which then has no time limit.
  RequestDeadline* deadline = nullptr;

 private:
  // The target from its path on: the whole target in origin form, the text after the authority in absolute
  // form.
  std::string_view path_and_query() const noexcept { return std::string_view(target_).substr(path_start_); }

  std::string method_;
  std::string target_;
  std::size_t path_start_ = 0;
  unsigned version_ = 11;
  HeaderList headers_;
  BodySource* body_ = nullptr;
};

// A request-to-response function. It never fails: every outcome, a refusal included, is a
// response. Exceptions other than cancellation are answered 500 by the server.
using Service = std::function<Task<Response>(Request&)>;

// A middleware: wraps an inner service into an outer one. Apply it once, at assembly. A layer
// refuses a request by returning its own response without calling the inner service; the body
// then stays unread and the server closes the connection after the answer.
using Layer = std::function<Service(Service inner)>;

}  // namespace kestrum::http
