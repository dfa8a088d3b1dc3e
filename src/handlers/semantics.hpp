#pragma once
// GET /api/v1/semantics and the data-semantics document it serves (also served, unchanged, by
// the MCP server). The document is an immutable constant.
#include <string_view>

#include "platform/http/http.hpp"

namespace kestrum::handlers {

// The data-semantics document: UTF-8 Markdown, every line ended by a line feed.
std::string_view semantics_document() noexcept;

// 200, text/plain; charset=utf-8, the document as the body. Logs DEBUG
// "GET /api/v1/semantics request".
http::Task<http::Response> get_semantics(http::Request& request);

}  // namespace kestrum::handlers
