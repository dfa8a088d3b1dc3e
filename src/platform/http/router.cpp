/*
 * Keeps routes as path entries, each with its pattern pre-split into segments and its methods in
 * registration order. route() merges a repeated pattern into its entry and recomputes Allow.
 * build() hands the table to the returned service through a shared const pointer. Dispatch lets
 * the first matching pattern decide: 405 if it lacks the method, else the handler; no match gives
 * 404.
 */
#include "platform/http/router.hpp"

#include <memory>
#include <vector>

namespace kestrum::http {

namespace {

struct MethodEntry {
  std::string method;
  Service handler;
  std::optional<std::uint64_t> body_limit;
};

struct PathEntry {
  std::string pattern;
  std::vector<std::string> segments;  // pattern split at '/'; "{name}" marks a parameter
  std::vector<MethodEntry> methods;   // registration order
  std::string allow;                  // Allow header for a wrong method
};

// Keeps empty pieces: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "", so leading and
// trailing slashes count as segments.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_param(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

// Matches the raw path against one pattern, collecting parameter values on success. Walks the
// path's segments in place: every request tries several patterns.
bool match(const PathEntry& e, std::string_view path,
           std::vector<std::pair<std::string, std::string>>& params) {
  std::vector<std::pair<std::string, std::string>> found;
  std::size_t start = 0;  // beyond the path's end once its last segment is taken
  for (const std::string& p : e.segments) {
    if (start > path.size()) return false;  // the path has fewer segments
    const auto slash = path.find('/', start);
    const auto seg =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // start = size + 1 marks the path exhausted; e.g. "/x" against segments "", "x", "y": after
    // "x" start is 3 > 2, so "y" fails.
    start = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    if (is_param(p)) {
      if (seg.empty()) return false;
      found.emplace_back(p.substr(1, p.size() - 2), std::string(seg));
    } else if (p != seg) {
      return false;
    }
  }
  // A start within the path means segments remain, e.g. "/x/y" against "", "x" leaves start at 3.
  if (start <= path.size()) return false;  // the path has more segments
  // params is assigned only on success, so a failed attempt leaves the caller's vector untouched.
  params = std::move(found);
  return true;
}

std::string allow_list(const std::vector<MethodEntry>& methods) {
  bool has_head = false;
  for (const auto& m : methods) has_head = has_head || m.method == "HEAD";
  std::string out;
  auto add = [&](std::string_view m) {
    if (!out.empty()) out += ',';
    out += m;
  };
  for (const auto& m : methods) {
    add(m.method);
    // HEAD is listed after GET only without an explicit HEAD route, mirroring find_method; GET
    // then POST gives "GET,HEAD,POST".
    if (m.method == "GET" && !has_head) add("HEAD");
  }
  return out;
}

struct Table {
  std::vector<PathEntry> paths;

  const MethodEntry* find_method(const PathEntry& e, std::string_view method) const {
    for (const auto& m : e.methods) {
      if (m.method == method) return &m;
    }
    // Exact match comes first, so an explicit HEAD handler wins over the GET fallback.
    if (method == "HEAD") {
      for (const auto& m : e.methods) {
        if (m.method == "GET") return &m;
      }
    }
    return nullptr;
  }

  // Static, holding its own reference, so the table outlives every request that uses it.
  static Task<Response> dispatch(std::shared_ptr<const Table> self, Request& req) {
    std::vector<std::pair<std::string, std::string>> params;
    for (const auto& e : self->paths) {
      // The first matching pattern decides even without the method: a later pattern with that
      // method is never tried.
      if (!match(e, req.path(), params)) continue;
      const MethodEntry* m = self->find_method(e, req.method());
      if (m == nullptr) {
        Response r = make_response(405);
        r.headers.set("Allow", e.allow);
        co_return r;
      }
      req.params = std::move(params);
      // Without a route-specific limit the request keeps the limit it already had.
      if (m->body_limit) req.body_limit = *m->body_limit;
      co_return co_await m->handler(req);
    }
    co_return make_response(404);
  }
};

}  // namespace

struct Router::Impl {
  std::shared_ptr<Table> table = std::make_shared<Table>();
};

Router::Router() : impl_(std::make_unique<Impl>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

Router& Router::route(std::string_view pattern, std::string_view method, Service handler,
                      std::optional<std::uint64_t> body_limit) {
  auto& paths = impl_->table->paths;
  PathEntry* entry = nullptr;
  for (auto& e : paths) {
    if (e.pattern == pattern) entry = &e;
  }
  if (entry == nullptr) {
    PathEntry e;
    e.pattern = std::string(pattern);
    for (auto seg : split_segments(pattern)) e.segments.emplace_back(seg);
    paths.push_back(std::move(e));
    entry = &paths.back();
  }
  // A method registered twice is appended again, but find_method returns the first, so the earlier
  // handler answers.
  entry->methods.push_back(MethodEntry{std::string(method), std::move(handler), body_limit});
  entry->allow = allow_list(entry->methods);
  return *this;
}

Service Router::build() {
  // Reseating a fresh table leaves the router reusable while the built service alone owns the
  // frozen one.
  std::shared_ptr<const Table> table = std::move(impl_->table);
  impl_->table = std::make_shared<Table>();
  // Each call copies the shared pointer into dispatch, keeping the table alive across the
  // coroutine's suspensions.
  return [table](Request& req) -> Task<Response> { return Table::dispatch(table, req); };
}

Service apply_layers(Service svc, std::initializer_list<Layer> layers) {
  // Each layer wraps the result so far, so the last one listed is outermost.
  for (const auto& layer : layers) svc = layer(std::move(svc));
  return svc;
}

}  // namespace kestrum::http
