#pragma once
// The log target of every event the REST handlers write. A constant.
#include <string_view>

namespace kestrum::handlers {

inline constexpr std::string_view kHandlersTarget = "kestrum::handlers";

}  // namespace kestrum::handlers
