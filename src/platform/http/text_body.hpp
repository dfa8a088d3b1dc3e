#pragma once
// Bodies produced piecewise: a handler returns a text source, and the answer is sent whole with its
// Content-Length when the text is short, or streamed with chunked framing a bounded part at a time when it is
// long, so that a long answer never exists whole in memory.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "platform/text/text_source.hpp"

namespace kestrum::http {

// Text up to this size is sent whole; longer text is streamed.
inline constexpr std::size_t kStreamThreshold = 1 << 20;
// The part of a streamed text that is serialised and written at a time.
inline constexpr std::size_t kStreamPart = 64 * 1024;

// Writes the rest of the text of `source` to `out` a part of about kStreamPart bytes at a time, serialising
// each part only once the one before it is written. False as soon as the client has gone (the write fails,
// or the server cancels the pending write): nothing further is produced.
Task<bool> write_parts(text::TextSource& source, StreamWriter& out);

// A response with the text of `source` as its body: complete when the text comes to at most `threshold`
// bytes, otherwise streamed. The bytes of the body are the same either way.
Response text_source_response(unsigned status, std::string_view content_type,
                              std::unique_ptr<text::TextSource> source,
                              std::size_t threshold = kStreamThreshold);

}  // namespace kestrum::http
