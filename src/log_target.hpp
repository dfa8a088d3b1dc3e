#pragma once
// The target of the process's own log events: start-up, serving and shutdown. A constant.
#include <string_view>

namespace kestrum {

inline constexpr std::string_view kTarget = "kestrum";

}  // namespace kestrum
