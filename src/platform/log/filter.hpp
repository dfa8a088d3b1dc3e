#pragma once
// Log filter: which levels pass for which targets, parsed from directives such as
// "info,kestrum::auth=debug".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace kestrum::log {

// A parsed directive list. A directive is a level ("debug"), a target ("kestrum::auth", every
// level) or target=level. A target directive covers that target and its `::` children; the
// longest matching target decides, and targets that no directive covers use the bare level
// (off when there is none). Immutable after parsing, so it may be shared between threads.
class Filter {
 public:
  // Fails on an empty list, an unknown level name or a malformed target.
  static std::optional<Filter> parse(std::string_view directives);

  // The single directive "info".
  static Filter info();

  // No allocation, no lock: guards hot-path events.
  bool enabled(Level level, std::string_view target) const noexcept {
    auto l = static_cast<std::uint8_t>(level);
    if (l > most_verbose_) return false;
    for (const auto& d : targets_) {
      if (covers(d.target, target)) return l <= d.max;
    }
    return l <= default_max_;
  }

 private:
  struct TargetDirective {
    std::string target;
    std::uint8_t max;  // highest Level value that passes; 0 lets nothing through
  };

  static bool covers(std::string_view directive, std::string_view target) noexcept {
    if (target.size() < directive.size() || target.compare(0, directive.size(), directive) != 0) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
  }

  std::vector<TargetDirective> targets_;  // longest target first
  std::uint8_t default_max_ = 0;
  std::uint8_t most_verbose_ = 0;  // the highest `max` of all directives: a quick reject
};

}  // namespace kestrum::log
