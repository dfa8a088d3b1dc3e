#include "platform/log/filter.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace kestrum::log {
namespace {

// Directives are separated by ',' and may carry spaces, tabs and line breaks around them.
std::string_view trim(std::string_view s) {
  return text::trim(s, " \t\n\r");
}

// Level names in any case, "off", or the numbers 0 (off) to 5 (trace).
std::optional<std::uint8_t> parse_level(std::string_view s) {
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::uint8_t i = 0; i < 6; ++i) {
    if (text::equals_ignoring_ascii_case(s, kNames[i])) return i;
  }
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '5') return static_cast<std::uint8_t>(s[0] - '0');
  return std::nullopt;
}

// Targets are module paths (a letter or _ first); anything else (spaces, brackets, quotes) is not a directive
// we know.
bool valid_target(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_'))
    return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  bool any = false;
  while (true) {
    auto comma = directives.find(',');
    auto item = trim(directives.substr(0, comma));
    if (!item.empty()) {
      any = true;
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          f.default_max_ = *level;
        } else if (valid_target(item)) {
          f.targets_.push_back({std::string(item), static_cast<std::uint8_t>(Level::Trace)});
        } else {
          return std::nullopt;
        }
      } else {
        auto target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        if (!valid_target(target) || !level) return std::nullopt;
        f.targets_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;

  // A later directive for the same target replaces an earlier one.
  std::vector<TargetDirective> unique;
  for (auto it = f.targets_.rbegin(); it != f.targets_.rend(); ++it) {
    bool seen =
        std::any_of(unique.begin(), unique.end(), [&](const auto& d) { return d.target == it->target; });
    if (!seen) unique.push_back(std::move(*it));
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
  f.targets_ = std::move(unique);

  f.most_verbose_ = f.default_max_;
  for (const auto& d : f.targets_) f.most_verbose_ = std::max(f.most_verbose_, d.max);
  return f;
}

Filter Filter::info() {
  Filter f;
  f.default_max_ = f.most_verbose_ = static_cast<std::uint8_t>(Level::Info);
  return f;
}

}  // namespace kestrum::log
