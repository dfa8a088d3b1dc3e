/*
 * Parses a built-in JSON Schema text into an object; a parse failure is a program fault, so it is
 * reported and aborts.
 */
#include "mcp_server/schema_literal.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/json/parse.hpp"

namespace kestrum::mcp_server {

boost::json::object schema_literal(std::string_view json_text) {
  auto parsed = json::parse_object(json_text);
  if (!parsed) {
    std::fprintf(stderr, "built-in JSON schema is malformed: %s\n", parsed.error().c_str());
    std::abort();
  }
  return std::move(parsed).value();
}

}  // namespace kestrum::mcp_server
