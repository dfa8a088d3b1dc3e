#pragma once
// Rendering of one event as a JSON line or a pretty text line. Pure functions, thread-safe.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace kestrum::log {

struct Event {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  const Span* span = nullptr;  // innermost enclosing span
};

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// UTC RFC 3339 with microseconds, e.g. 2024-05-01T12:34:56.123456Z.
void append_timestamp(std::string& out, std::chrono::system_clock::time_point time);

// One JSON object and a newline: timestamp, level, fields (message first), target, then span
// (the innermost) and spans (outermost first, ending with the innermost) when inside one.
void append_json_line(std::string& out, const Event& event);

// One text line and a newline: timestamp, level, spans with their fields, target, message and
// name=value fields; `color` adds escapes on the level word, span names and target.
void append_pretty_line(std::string& out, const Event& event, bool color);

}  // namespace kestrum::log
