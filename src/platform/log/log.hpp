#pragma once
// Structured logging: events with a level, a target, a message and named fields, written to
// standard output as pretty text or as JSON lines. Spans are passed explicitly because
// coroutines hop between threads. All functions are thread-safe.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kestrum::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class Format : std::uint8_t { Pretty, Json };

// Text written in its debugging form (durations, optional values, kinds): shown as given in
// pretty output and as a JSON string in JSON output.
struct DebugText {
  std::string_view text;
};

// One field value; views are only held for the duration of the logging call.
using Value = std::variant<std::string_view, std::uint64_t, std::int64_t, bool, double, DebugText>;

struct Field {
  std::string_view name;
  Value value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, DebugText v) : name(n), value(v) {}
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>)
      Field(std::string_view n, I v)
      : name(n), value(static_cast<std::uint64_t>(v)) {}
  template <typename I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>)
      Field(std::string_view n, I v)
      : name(n), value(static_cast<std::int64_t>(v)) {}
};

// A span: a named scope with fields (e.g. one HTTP request). Immutable once made, shared by
// the events logged inside it; `parent` links to the enclosing span, if any.
struct Span {
  struct OwnedDebugText {
    std::string text;
  };
  struct OwnedField {
    std::string name;
    std::variant<std::string, std::uint64_t, std::int64_t, bool, double, OwnedDebugText> value;
  };
  std::string name;
  std::vector<OwnedField> fields;
  std::shared_ptr<const Span> parent;
};
using SpanPtr = std::shared_ptr<const Span>;

// Copies the fields, so the span may outlive the values it was made from.
SpanPtr make_span(std::string_view name, std::initializer_list<Field> fields, SpanPtr parent = nullptr);

// Makes the span only when `level` passes the filter for `target`; otherwise returns `parent`,
// so that a disabled span costs one filter check and its events still show the enclosing spans.
SpanPtr make_span(Level level, std::string_view target, std::string_view name,
                  std::initializer_list<Field> fields, SpanPtr parent = nullptr);

// Installs the process-wide subscriber. `filter` holds directives such as
// "info,kestrum::auth=debug"; an unparsable or empty filter falls back to "info".
// Colour in pretty output is on unless `no_color` is set.
void install(Format format, std::string_view filter, bool no_color);

// Reads KESTRUM_LOG (fallback "info") and NO_COLOR (colour off when set and non-empty) from the
// environment, then installs. Before any install the logger writes "info" and above, pretty,
// without colour.
void install_from_env(Format format);

// Whether an event at `level` from `target` passes the installed filter. Cheap: call it before
// building expensive fields.
bool enabled(Level level, std::string_view target);

// Writes the event as one line on standard output whatever the filter says; the level functions
// below check `enabled` first.
void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields,
          const Span* span = nullptr);
inline void emit(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}, const Span* span = nullptr) {
  emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()), span);
}

inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
                  const Span* span = nullptr) {
  if (enabled(Level::Error, target)) emit(Level::Error, target, message, fields, span);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
                 const Span* span = nullptr) {
  if (enabled(Level::Warn, target)) emit(Level::Warn, target, message, fields, span);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
                 const Span* span = nullptr) {
  if (enabled(Level::Info, target)) emit(Level::Info, target, message, fields, span);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
                  const Span* span = nullptr) {
  if (enabled(Level::Debug, target)) emit(Level::Debug, target, message, fields, span);
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {},
                  const Span* span = nullptr) {
  if (enabled(Level::Trace, target)) emit(Level::Trace, target, message, fields, span);
}

// Sends every finished line (with its newline) to `sink` instead of standard output; an empty
// function restores standard output. For tests.
void set_output_for_testing(std::function<void(std::string_view line)> sink);

}  // namespace kestrum::log

// Like the level functions, but the message and field expressions are not evaluated at all when
// the event is filtered out: for events whose fields cost something to build.
//   KESTRUM_LOG(Level::Debug, "kestrum::auth", "Checked", {{"user", fmt::format(...)}});
#define KESTRUM_LOG(level, target, ...)                                                                   \
  do {                                                                                                    \
    if (::kestrum::log::enabled((level), (target))) ::kestrum::log::emit((level), (target), __VA_ARGS__); \
  } while (false)
