/*
 * Checks a JSON value against a schema object by walking both together. schema_violation checks
 * type, enum, pattern and oneOf on the value itself, then recurses into object members through
 * properties and into array elements through items. The path starts at "$" and grows by ".key" or
 * "[i]" on each step down, and the first check that fails ends the walk. has_json_type maps a
 * schema type name to the matching boost::json kind.
 */
#pragma once
// A JSON Schema checker for the keywords the output schemas use (type, properties, items,
// required, additionalProperties, enum, oneOf, pattern), as MCP clients apply them to every
// structured tool result. Returns the first violation with its path, or the empty text.
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <regex>
#include <string>

namespace kestrum::mcp_server::testing {

// "integer" accepts only int64 and uint64 values, so 1.0 (parsed as a double) is a number but not
// an integer. An unknown type name matches nothing.
inline bool has_json_type(const boost::json::value& v, std::string_view type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_bool();
  if (type == "null") return v.is_null();
  if (type == "integer") return v.is_int64() || v.is_uint64();
  if (type == "number") return v.is_number();
  return false;
}

inline std::string schema_violation(const boost::json::value& v, const boost::json::object& schema,
                                    const std::string& path = "$") {
  // The type may be one name or an array of names, and matching any one of them is enough.
  if (const auto* type = schema.if_contains("type")) {
    bool ok = false;
    if (type->is_string()) {
      ok = has_json_type(v, type->get_string());
    } else {
      for (const auto& t : type->as_array()) ok = ok || has_json_type(v, t.as_string());
    }
    if (!ok) return path + ": wrong type for " + boost::json::serialize(*type);
  }
  if (const auto* allowed = schema.if_contains("enum")) {
    bool found = false;
    for (const auto& a : allowed->as_array()) found = found || a == v;
    if (!found) return path + ": not in enum";
  }
  // The pattern applies only to strings. regex_search matches anywhere in the string unless the
  // pattern is anchored, and the regex is compiled on each call.
  if (const auto* pattern = schema.if_contains("pattern"); pattern && v.is_string()) {
    if (!std::regex_search(std::string(v.get_string()), std::regex(std::string(pattern->as_string())))) {
      return path + ": does not match " + std::string(pattern->as_string());
    }
  }
  // Exactly one alternative must pass, each checked at the same path; zero or two matches give the
  // count message.
  if (const auto* one_of = schema.if_contains("oneOf")) {
    int matches = 0;
    for (const auto& alternative : one_of->as_array()) {
      if (schema_violation(v, alternative.as_object(), path).empty()) ++matches;
    }
    if (matches != 1) return path + ": matches " + std::to_string(matches) + " oneOf alternatives";
  }
  // Every required name is checked before any member. Members are visited in the object's own
  // order, and the first member to fail decides the message. additionalProperties has an effect
  // only when it is literally false; an object given as its value is not applied.
  if (const auto* obj = v.if_object()) {
    if (const auto* required = schema.if_contains("required")) {
      for (const auto& name : required->as_array()) {
        if (!obj->contains(name.as_string())) return path + ": missing " + std::string(name.as_string());
      }
    }
    const auto* properties = schema.if_contains("properties");
    const auto* additional = schema.if_contains("additionalProperties");
    for (const auto& [key, member] : *obj) {
      const auto* property = properties ? properties->as_object().if_contains(key) : nullptr;
      if (property) {
        auto inner = schema_violation(member, property->as_object(), path + "." + std::string(key));
        if (!inner.empty()) return inner;
      } else if (additional && additional->is_bool() && !additional->as_bool()) {
        return path + ": unexpected " + std::string(key);
      }
    }
  }
  if (const auto* arr = v.if_array()) {
    // items is taken as one schema for every element, and the first failing element's path is
    // returned.
    if (const auto* items = schema.if_contains("items")) {
      for (std::size_t i = 0; i < arr->size(); ++i) {
        auto inner = schema_violation((*arr)[i], items->as_object(), path + "[" + std::to_string(i) + "]");
        if (!inner.empty()) return inner;
      }
    }
  }
  // An empty string means no violation was found.
  return {};
}

}  // namespace kestrum::mcp_server::testing
