#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/log/filter.hpp"
#include "platform/log/format.hpp"
#include "platform/log/log.hpp"

namespace kestrum::log {
namespace {

// What install() chose. Never freed once published: emit() on another thread may still be
// reading the previous one, and installs are rare (once per process outside tests).
struct Subscriber {
  Filter filter;
  Format format;
  bool color;
};

std::atomic<const Subscriber*> g_subscriber{nullptr};  // null: "info", pretty, no colour

// Guards the write of a line (so lines never interleave), the test sink and the kept subscribers.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& test_sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
std::vector<std::unique_ptr<Subscriber>>& installed() {
  static std::vector<std::unique_ptr<Subscriber>> all;
  return all;
}

void write_all(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log output; drop the line
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_line(std::string_view line) {
  std::lock_guard lock(write_mutex());
  if (auto& sink = test_sink()) {
    sink(line);
  } else {
    write_all(line);
  }
}

Span::OwnedField own(const Field& f) {
  Span::OwnedField out;
  out.name = std::string(f.name);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>)
          out.value = std::string(x);
        else if constexpr (std::is_same_v<T, DebugText>)
          out.value = Span::OwnedDebugText{std::string(x.text)};
        else
          out.value = x;
      },
      f.value);
  return out;
}

}  // namespace

SpanPtr make_span(std::string_view name, std::initializer_list<Field> fields, SpanPtr parent) {
  auto span = std::make_shared<Span>();
  span->name = std::string(name);
  span->fields.reserve(fields.size());
  for (const auto& f : fields) span->fields.push_back(own(f));
  span->parent = std::move(parent);
  return span;
}

SpanPtr make_span(Level level, std::string_view target, std::string_view name,
                  std::initializer_list<Field> fields, SpanPtr parent) {
  if (!enabled(level, target)) return parent;
  return make_span(name, fields, std::move(parent));
}

void install(Format format, std::string_view filter, bool no_color) {
  auto parsed = Filter::parse(filter);
  auto sub = std::make_unique<Subscriber>(
      Subscriber{parsed ? std::move(*parsed) : Filter::info(), format, !no_color});
  std::lock_guard lock(write_mutex());
  g_subscriber.store(sub.get(), std::memory_order_release);
  installed().push_back(std::move(sub));
}

void install_from_env(Format format) {
  const char* filter = std::getenv("KESTRUM_LOG");
  const char* no_color = std::getenv("NO_COLOR");
  install(format, filter != nullptr ? filter : "info", no_color != nullptr && *no_color != '\0');
}

bool enabled(Level level, std::string_view target) {
  const Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  if (sub == nullptr) return level <= Level::Info;
  return sub->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
          const Span* span) {
  const Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  Event event{std::chrono::system_clock::now(), level, target, message, fields, span};

  // One buffer per thread: after the first few events a line costs no allocation.
  thread_local std::string line;
  line.clear();
  if (sub != nullptr && sub->format == Format::Json) {
    append_json_line(line, event);
  } else {
    append_pretty_line(line, event, sub != nullptr && sub->color);
  }
  write_line(line);
  if (line.capacity() > 64 * 1024) std::string().swap(line);  // don't keep a rare huge line's buffer
}

void set_output_for_testing(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(write_mutex());
  test_sink() = std::move(sink);
}

}  // namespace kestrum::log
