#pragma once
// JSON string escaping shared by every writer of JSON text (answers, log lines). The functions are
// stateless and thread-safe; a PartEscaper belongs to one text and one thread at a time.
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

// Escapes a text that arrives in parts into the inside of a JSON string (no quotes), byte for byte as
// append_quoted escapes the whole text: a UTF-8 sequence cut between two parts is held back until the rest
// of it arrives, so a long text can be escaped as it is produced.
class PartEscaper {
 public:
  // Appends the escaped part (with what was held back before it), holding back a UTF-8 sequence cut at
  // its end.
  void append(std::string& out, std::string_view part);
  // The text is complete: escapes what is held back (a sequence that never completed).
  void finish(std::string& out);

 private:
  std::string held_;  // at most three bytes: the start of a cut sequence
};

}  // namespace kestrum::json
