/*
 * Produces reply texts a part at a time. Each next call appends roughly up to budget bytes to out
 * and returns whether more remains. ToolSuccessText steps through Head, Text, Structured and Done,
 * producing the wrapped value twice: escaped, then raw. FramedText writes its head, drains its
 * body, then writes its tail, and restart rewinds either one to its start.
 */
#include "mcp_server/result_text.hpp"

#include <string_view>

namespace kestrum::mcp_server {
namespace {

// The fixed text around the two copies of the value, as the tool result writer places it.
constexpr std::string_view kSuccessHead = R"({"content":[{"text":")";
constexpr std::string_view kSuccessMiddle = R"(","type":"text"}],"isError":false,"structuredContent":)";
constexpr std::string_view kSuccessTail = "}";

}  // namespace

bool ToolSuccessText::next(std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  // left() is called only while the loop condition holds, so it is at least 1 and never wraps.
  const auto left = [&] { return budget - (out.size() - start); };
  while (out.size() - start < budget) {
    switch (stage_) {
      case Stage::Head:
        out += kSuccessHead;
        // The value is started over before each of its two passes, so both the escaped copy and
        // the raw copy begin at its first byte.
        value_->restart();
        stage_ = Stage::Text;
        break;
      case Stage::Text: {
        raw_.clear();
        const bool more = value_->next(raw_, left());
        // One escaper sees every part of the value, and finish closes it only after the last part.
        escaper_.append(out, raw_);
        if (!more) {
          escaper_.finish(out);
          raw_ = std::string();  // not needed again
          out += kSuccessMiddle;
          value_->restart();
          stage_ = Stage::Structured;
        }
        break;
      }
      case Stage::Structured:
        if (!value_->next(out, left())) {
          out += kSuccessTail;
          stage_ = Stage::Done;
        }
        break;
      case Stage::Done:
        return false;
    }
  }
  return stage_ != Stage::Done;
}

void ToolSuccessText::restart() {
  escaper_ = json::PartEscaper();
  stage_ = Stage::Head;
}

bool FramedText::next(std::string& out, std::size_t budget) {
  const std::size_t start = out.size();
  if (!head_written_) {
    out += head_;
    head_written_ = true;
  }
  if (!body_done_) {
    const std::size_t written = out.size() - start;
    // When the head alone used up the budget, the body waits for the next call.
    if (written >= budget) return true;
    if (body_->next(out, budget - written)) return true;
    body_done_ = true;
  }
  if (!tail_written_) {
    out += tail_;
    tail_written_ = true;
  }
  return false;
}

void FramedText::restart() {
  body_->restart();
  head_written_ = false;
  body_done_ = false;
  tail_written_ = false;
}

}  // namespace kestrum::mcp_server
