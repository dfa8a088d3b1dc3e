#pragma once
// The readers of MCP tool arguments: they turn members of the call's JSON argument object into
// texts or numbers, read leniently (JSON null counts as absent, a number given for an optional
// text is taken as its JSON text) and word every refusal the same way for every tool. Pure
// functions: thread-safe.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/expected.hpp"
#include "service/kestrum_service.hpp"
#include "service/queries.hpp"

namespace kestrum::mcp_server {

// The call's argument set: its "arguments" object, or nullptr when that is absent or not an
// object, in which case every argument counts as absent.
using Arguments = const boost::json::object*;

// The argument set of a call's "arguments" member (nullptr when it holds no arguments).
inline Arguments arguments_of(const boost::json::value* member) {
  return member ? member->if_object() : nullptr;
}

// The member `key`, or nullptr when the set or the key is absent. JSON null is returned as is.
const boost::json::value* find_arg(Arguments args, std::string_view key);

// Absent or null: none; a string as it is; a number as its JSON text; anything else refused
// with "argument '{key}' must be a string".
platform::Expected<std::optional<std::string>> opt_str_arg(Arguments args, std::string_view key);

// A JSON string; absent or null is "missing required argument: {key}", any other kind (a
// number too) "argument '{key}' must be a string".
platform::Expected<std::string> req_str_arg(Arguments args, std::string_view key);

// "tag" and "type" by req_str_arg, both read; callers report the tag's refusal first.
struct QueryArgs {
  platform::Expected<std::string> tag;
  platform::Expected<std::string> type;
};
QueryArgs parse_query_args(Arguments args);

// "limit" by opt_str_arg, then the service's limit parser (absent gives 1).
platform::Expected<std::uint64_t> opt_limit_arg(const service::KestrumService& svc, Arguments args);

// "seq", required: a string or a number goes through the service's sequence parser; any other
// kind is "seq must be a non-negative integer".
platform::Expected<std::uint64_t> req_seq_arg(Arguments args);

// "fields": absent or null gives none, a string as it is, an array of strings joined with ","
// (an empty array gives the empty text); anything else is refused.
platform::Expected<std::optional<std::string>> opt_fields_arg(Arguments args);

// Fills the query record R from the argument set in the order of its field table, stopping at
// the first refusal: required fields by req_str_arg, "fields" by opt_fields_arg, every other
// optional field by opt_str_arg. Only for tools that read their arguments in the table's order.
template <typename R>
platform::Expected<R> read_query_args(Arguments args) {
  R record{};
  for (const auto& field : service::QueryFields<R>::fields) {
    if (field.required != nullptr) {
      auto text = req_str_arg(args, field.name);
      if (!text) return text.failure();
      record.*field.required = std::move(text).value();
    } else {
      auto text = field.name == "fields" ? opt_fields_arg(args) : opt_str_arg(args, field.name);
      if (!text) return text.failure();
      record.*field.optional = std::move(text).value();
    }
  }
  return record;
}

}  // namespace kestrum::mcp_server
