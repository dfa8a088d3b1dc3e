#pragma once
// JSON Schema texts written into the program: read once into values that can be combined and
// then written as compact, key-sorted JSON. Stateless, thread-safe.
#include <boost/json/object.hpp>

#include <string_view>

namespace kestrum::mcp_server {

// The object that `json_text`, a literal of this program, holds. Malformed text is a fault of
// the program itself, not of any input: it is reported on standard error and aborts.
boost::json::object schema_literal(std::string_view json_text);

}  // namespace kestrum::mcp_server
