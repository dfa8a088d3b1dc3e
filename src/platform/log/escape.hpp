#pragma once
// Escaping of untrusted text for log lines, so that no value can split a line, forge another
// one or send terminal control sequences. Stricter than the JSON answers' escaper: DEL and the
// C1 controls are escaped too, since log lines are read raw on terminals. Pure, thread-safe.
#include <string>
#include <string_view>

namespace kestrum::log {

// Appends `s` as the inside of a JSON string: quote, backslash and every control character
// (C0, DEL, C1) escaped; bytes that are not valid UTF-8 become U+FFFD.
void append_json_escaped(std::string& out, std::string_view s);

// Appends `s` for a text line: backslash doubled, \n \r \t by name, other C0 controls and DEL
// as \xNN, C1 controls as \u{NN}, and each byte that is not valid UTF-8 as \xNN.
void append_text_escaped(std::string& out, std::string_view s);

}  // namespace kestrum::log
