#pragma once
// Debugging text of records for DEBUG log events: the type name, then each field's name and
// value in declaration order, e.g. "ServerStats { timestamp: -1, event: Final, ... }".
#include <string>
#include <string_view>

#include "models/records.hpp"

namespace kestrum::models {

std::string_view debug_text(EventKind kind) noexcept;  // "Stats" or "Final"
std::string debug_text(const ClientStats& r);
std::string debug_text(const ServerStats& r);
std::string debug_text(const ClientStatsTotals& t);
std::string debug_text(const ServerStatsTotals& t);
// "Record { sequence: 3, data: ClientStats { ... } }"
std::string debug_text(const Record<ClientStats>& r);
std::string debug_text(const Record<ServerStats>& r);

}  // namespace kestrum::models
