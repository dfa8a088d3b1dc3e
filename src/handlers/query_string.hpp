#pragma once
// Decoding of URL query strings (application/x-www-form-urlencoded) into ordered pairs and into
// records of named text fields. Stateless functions, callable from any thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/expected.hpp"
#include "platform/http/http.hpp"

namespace kestrum::handlers {

using QueryPair = std::pair<std::string, std::string>;

// Every pair of `query` (the text after the target's first '?') in order, repeated keys
// included: split at '&' (empty pieces skipped), then at the first '='; '+' becomes a space,
// "%XX" the byte it names (a stray '%' stays); the bytes are read as UTF-8 with U+FFFD for
// invalid sequences. Never fails.
std::vector<QueryPair> decode_query_pairs(std::string_view query);

// One field of a query record: its key, matched byte for byte, and whether it must be given.
struct QueryField {
  std::string_view name;
  bool required;
};

// Why a query string does not fit its record: "missing field `x`" or "duplicate field `x`".
struct QueryRejection {
  std::string detail;
};

// One slot per field, in field order; an unfilled optional field holds nothing.
using QuerySlots = std::vector<std::optional<std::string>>;

// Fills the slots of `fields` from `query`. Unknown keys are ignored; a key given twice refuses
// at once (even with equal values); then the first required field left unfilled refuses.
platform::Expected<QuerySlots, QueryRejection> read_query_fields(std::string_view query,
                                                                 std::span<const QueryField> fields);

// The answer to a refused query string: 400, text/plain, "Failed to deserialize query
// string: " and the detail. Logs it at TRACE as "rejecting request".
http::Response query_rejection_response(const QueryRejection& rejection);

}  // namespace kestrum::handlers
