#pragma once
// The data-semantics document: how the stored records and every query's answers are to be read.
// Served unchanged by the REST route and the MCP server (as a tool result and as the
// initialisation instructions). An immutable constant: thread-safe.
#include <string_view>

namespace kestrum::service {

// The document: UTF-8 Markdown, every line ended by a line feed.
std::string_view semantics_document() noexcept;

}  // namespace kestrum::service
