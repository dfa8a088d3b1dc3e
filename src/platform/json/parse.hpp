#pragma once
// Parsing of untrusted JSON text: nesting depth is capped (deep input fails, never overflows
// the stack), integers are held exactly as 64-bit integers (numbers with a fraction or an
// exponent, and integers beyond 64 bits, as doubles), a repeated key keeps its last value.
// Failures are descriptions such as "expected value at line 1 column 4". Stateless, thread-safe.
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kestrum::json {

inline constexpr std::size_t kDefaultMaxDepth = 128;

// One JSON value with nothing but whitespace around it, or the description of why the text is
// not one. The value's memory comes from `storage`
// (e.g. a monotonic_resource over a caller's buffer, which must outlive the value); the parse's
// own scratch space starts on the stack.
platform::Expected<boost::json::value> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth,
                                             boost::json::storage_ptr storage = {});

// Like parse, but the value must be an object; any other value fails with
// "invalid type: <what was found>, expected a map at line L column C".
platform::Expected<boost::json::object> parse_object(std::string_view text,
                                                     std::size_t max_depth = kDefaultMaxDepth,
                                                     boost::json::storage_ptr storage = {});

// How a value is named when it is not of the expected type, e.g. "sequence", "null",
// "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`", "map".
std::string describe_unexpected(const boost::json::value& v);

// "<what> at line L column C" for the byte at `pos` of `text`, in the form of the parse failures,
// for readers that refuse a well-formed value after parsing it.
std::string describe_at(std::string_view what, std::string_view text, std::size_t pos);

}  // namespace kestrum::json
