#pragma once
// JSON string escaping shared by every writer of JSON text (answers, log lines). Stateless and
// thread-safe.
#include <string>
#include <string_view>

namespace kestrum::json {

// Appends `text` as a quoted JSON string. Quotes, backslashes and control characters are
// escaped (\b \f \n \r \t in short form, the rest as \u00XX); valid UTF-8 passes through
// unchanged; a byte that does not start a valid UTF-8 sequence becomes \ufffd, so the output
// is always valid JSON whatever the input bytes.
void append_quoted(std::string& out, std::string_view text);

// `text` as a quoted JSON string.
std::string quote(std::string_view text);

}  // namespace kestrum::json
