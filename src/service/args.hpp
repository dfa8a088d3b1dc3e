#pragma once
// Parsers of query arguments. Every argument arrives as text (query strings, tool arguments);
// these decide what a valid value is, what an absent one means and what the caller is told.
// Pure functions: thread-safe, no logging, no shared state.
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "storage/ring_buffer.hpp"

namespace kestrum::service {

using OptText = std::optional<std::string_view>;

// Integer grammar shared by every number argument: an optional single leading '+', then one or
// more ASCII digits, the value fitting in 64 bits unsigned. Nothing is trimmed. Leading zeros
// are fine. Returns nothing for any other text (signs, spaces, fractions, exponents, overflow).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// limit: absent gives 1; a positive integer up to `max` (inclusive).
platform::Expected<std::uint64_t> parse_limit(OptText text, std::uint64_t max);
// The same bounds on a number that is already parsed (0 is refused).
platform::Expected<platform::Unit> check_limit(std::uint64_t limit, std::uint64_t max);
// seq: a non-negative integer.
platform::Expected<std::uint64_t> parse_seq(std::string_view text);
// min_delta: absent gives 1; a positive integer.
platform::Expected<std::uint64_t> parse_min_delta(OptText text);
// min_value: required; a positive integer.
platform::Expected<std::uint64_t> parse_min_value(OptText text);
// gap: absent gives 0; a non-negative integer.
platform::Expected<std::uint64_t> parse_gap(OptText text);

// Exactly "forward" or "backward" (case-sensitive, nothing trimmed).
platform::Expected<storage::QueryDirection> parse_direction(std::string_view text);

// Splits at every ',', trims each item of Unicode white space, drops empty items; order and
// duplicates are kept.
std::vector<std::string> split_comma_list(std::string_view text);

// Readers of one member of a JSON argument object (nullptr when the key is missing). They
// yield the member as text, nothing for a missing key or JSON null, or a failure naming `key`.
platform::Expected<std::optional<std::string>> opt_string(const boost::json::value* value,
                                                          std::string_view key);
// A JSON number is taken as its compact JSON text and parsed later by the caller.
platform::Expected<std::optional<std::string>> opt_num_or_string(const boost::json::value* value,
                                                                 std::string_view key);
// An array of strings is joined with ',' (an empty array gives the empty text).
platform::Expected<std::optional<std::string>> opt_str_or_array(const boost::json::value* value,
                                                                std::string_view key);

}  // namespace kestrum::service
