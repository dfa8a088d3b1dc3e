#include "platform/http/text_body.hpp"

namespace kestrum::http {

namespace {

// Writes what was already produced, then the rest one part at a time.
Task<void> pump(std::shared_ptr<text::TextSource> source, std::string first, StreamWriter& out) {
  if (!co_await out.write(first)) co_return;
  first = std::string();  // its memory back before the rest is produced
  // The outcome is bound to a name: GCC 12 emits a trap for a discarded co_await value here.
  [[maybe_unused]] const bool whole = co_await write_parts(*source, out);
}

}  // namespace

Task<bool> write_parts(text::TextSource& source, StreamWriter& out) {
  std::string part;
  bool more = true;
  while (more) {
    part.clear();
    more = source.next(part, kStreamPart);
    if (!co_await out.write(part)) co_return false;
  }
  co_return true;
}

Response text_source_response(unsigned status, std::string_view content_type,
                              std::unique_ptr<text::TextSource> source, std::size_t threshold) {
  std::string first;
  // One byte over the threshold tells a long text from one of exactly the threshold.
  if (!source->next(first, threshold + 1) && first.size() <= threshold) {
    return make_response(status, std::move(first), content_type);
  }
  Response r = make_response(status, {}, content_type);
  r.stream =
      make_stream([shared = std::shared_ptr<text::TextSource>(std::move(source)), first = std::move(first)](
                      StreamWriter& out) mutable { return pump(std::move(shared), std::move(first), out); });
  r.stream_ends_by_itself = true;
  return r;
}

}  // namespace kestrum::http
