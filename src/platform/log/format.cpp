/*
 * Renders one log Event as either a JSON object line or a human-readable text line, passing every
 * string through the log escapers. Event fields carry borrowed Values and span fields carry
 * OwnedValues. Each kind has a JSON and a text overload, built on std::visit. Spans are walked
 * recursively up the parent chain so the outermost prints first. The timestamp is built from
 * chrono calendar types with two-digit zero padding.
 */
#include "platform/log/format.hpp"

#include <fmt/format.h>
#include <cmath>

#include "platform/log/escape.hpp"

namespace kestrum::log {
namespace {

using OwnedValue = decltype(Span::OwnedField::value);

template <typename T>
void append_number(std::string& out, T v) {
  // fmt's "{}" prints integers plainly and doubles in their shortest round-trip form.
  fmt::format_to(std::back_inserter(out), "{}", v);
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  append_json_escaped(out, s);
  out.push_back('"');
}

void append_json_double(std::string& out, double v) {
  if (std::isfinite(v)) {
    append_number(out, v);
  } else {
    out.append("null");  // JSON has no NaN or infinity
  }
}

// Both value kinds (event fields and span fields) rendered through one set of overloads.
void append_json_value(std::string& out, const Value& v) {
  // Any alternative not matched above, such as an integer, goes through append_number.
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>)
          append_json_string(out, x);
        else if constexpr (std::is_same_v<T, DebugText>)
          append_json_string(out, x.text);
        else if constexpr (std::is_same_v<T, bool>)
          out.append(x ? "true" : "false");
        else if constexpr (std::is_same_v<T, double>)
          append_json_double(out, x);
        else
          append_number(out, x);
      },
      v);
}

void append_json_value(std::string& out, const OwnedValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          append_json_string(out, x);
        else if constexpr (std::is_same_v<T, Span::OwnedDebugText>)
          append_json_string(out, x.text);
        else if constexpr (std::is_same_v<T, bool>)
          out.append(x ? "true" : "false");
        else if constexpr (std::is_same_v<T, double>)
          append_json_double(out, x);
        else
          append_number(out, x);
      },
      v);
}

// Unlike the JSON form, doubles are not checked here, so fmt's own text for NaN and infinity
// appears as is.
void append_text_value(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>)
          append_text_escaped(out, x);
        else if constexpr (std::is_same_v<T, DebugText>)
          append_text_escaped(out, x.text);
        else if constexpr (std::is_same_v<T, bool>)
          out.append(x ? "true" : "false");
        else
          append_number(out, x);
      },
      v);
}

void append_text_value(std::string& out, const OwnedValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>)
          append_text_escaped(out, x);
        else if constexpr (std::is_same_v<T, Span::OwnedDebugText>)
          append_text_escaped(out, x.text);
        else if constexpr (std::is_same_v<T, bool>)
          out.append(x ? "true" : "false");
        else
          append_number(out, x);
      },
      v);
}

void append_json_span(std::string& out, const Span& span) {
  // The name comes first, then the fields in stored order; keys are not sorted.
  out.append("{\"name\":");
  append_json_string(out, span.name);
  for (const auto& f : span.fields) {
    out.push_back(',');
    append_json_string(out, f.name);
    out.push_back(':');
    append_json_value(out, f.value);
  }
  out.push_back('}');
}

// Outermost first, by recursion up the parent chain (spans nest only a few deep).
void append_json_spans(std::string& out, const Span& span) {
  if (span.parent) {
    append_json_spans(out, *span.parent);
    // A comma follows each ancestor, giving {outer},{inner} inside the enclosing array.
    out.push_back(',');
  }
  append_json_span(out, span);
}

constexpr std::string_view kReset = "\x1b[0m";

// Prints each span with its fields and a colon; for example, a fieldless span "conn" as the parent
// of "req" with id=7 prints "conn:req{id=7}:".
void append_pretty_spans(std::string& out, const Span& span, bool color) {
  if (span.parent) append_pretty_spans(out, *span.parent, color);
  if (color) out.append("\x1b[1m");
  append_text_escaped(out, span.name);
  if (color) out.append(kReset);
  if (!span.fields.empty()) {
    out.push_back('{');
    bool first = true;
    for (const auto& f : span.fields) {
      if (!first) out.push_back(' ');
      first = false;
      append_text_escaped(out, f.name);
      out.push_back('=');
      append_text_value(out, f.value);
    }
    out.push_back('}');
  }
  out.push_back(':');
}

std::string_view level_color(Level level) {
  switch (level) {
    // ANSI SGR foreground colours, ended by kReset.
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  // This is reached only for a value outside the named levels, which then gets no colour.
  return "";
}

// Expects v below 100 and writes it zero-padded, e.g. 7 -> "07".
void append_two(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  // A value outside the named levels is shown as TRACE.
  return "TRACE";
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto us = time_point_cast<microseconds>(time);
  // floor rounds toward earlier days, so times before the epoch still give a time of day in range.
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> hms{us - day};
  int y = static_cast<int>(ymd.year());
  // Negative years are shown as 0000, so the zero-padded width never gains a sign.
  fmt::format_to(std::back_inserter(out), "{:04}-", y < 0 ? 0 : y);
  append_two(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  append_two(out, static_cast<unsigned>(ymd.day()));
  out.push_back('T');
  append_two(out, static_cast<unsigned>(hms.hours().count()));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(hms.minutes().count()));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(hms.seconds().count()));
  // The microseconds are zero-padded to six digits, e.g. 5 µs -> ".000005Z".
  fmt::format_to(std::back_inserter(out), ".{:06}Z", hms.subseconds().count());
}

void append_json_line(std::string& out, const Event& event) {
  out.append("{\"timestamp\":\"");
  append_timestamp(out, event.time);
  out.append("\",\"level\":\"");
  out.append(level_name(event.level));
  // The message is always the first member of "fields", ahead of the event's own fields in their
  // given order.
  out.append("\",\"fields\":{\"message\":");
  append_json_string(out, event.message);
  for (const auto& f : event.fields) {
    out.push_back(',');
    append_json_string(out, f.name);
    out.push_back(':');
    append_json_value(out, f.value);
  }
  out.append("},\"target\":");
  append_json_string(out, event.target);
  if (event.span != nullptr) {
    out.append(",\"span\":");
    append_json_span(out, *event.span);
    out.append(",\"spans\":[");
    append_json_spans(out, *event.span);
    out.push_back(']');
  }
  out.append("}\n");
}

void append_pretty_line(std::string& out, const Event& event, bool color) {
  append_timestamp(out, event.time);
  out.push_back(' ');
  auto name = level_name(event.level);
  // Right-aligns the level name to five characters, e.g. " INFO". The padding comes before the
  // colour escape, so the escape bytes do not shift the alignment.
  out.append(5 - name.size(), ' ');
  if (color) out.append(level_color(event.level));
  out.append(name);
  if (color) out.append(kReset);
  out.push_back(' ');
  if (event.span != nullptr) {
    append_pretty_spans(out, *event.span, color);
    out.push_back(' ');
  }
  // The target is dimmed when colour is on.
  if (color) out.append("\x1b[2m");
  append_text_escaped(out, event.target);
  if (color) out.append(kReset);
  out.append(": ");
  append_text_escaped(out, event.message);
  for (const auto& f : event.fields) {
    out.push_back(' ');
    append_text_escaped(out, f.name);
    out.push_back('=');
    append_text_value(out, f.value);
  }
  out.push_back('\n');
}

}  // namespace kestrum::log
