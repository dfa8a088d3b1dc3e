#pragma once
// MCP reply texts produced a part at a time, so that a long tool answer reaches the socket as it is
// serialised and never exists whole in memory: the tool success result around an answer, a text between a
// fixed beginning and end (the JSON-RPC envelope, a server-sent event), and the adapter that hands such a
// text to the HTTP layer. Not synchronised: one reader at a time.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/http/text_body.hpp"
#include "platform/json/escape.hpp"
#include "service/answer_text.hpp"

namespace kestrum::mcp_server {

// {"content":[{"text":T,"type":"text"}],"isError":false,"structuredContent":V}: the bytes mcp_success
// writes for a value known whole. V is the value's text and T the same text escaped as a JSON string; the
// value is produced once for T and, started over, once more for V.
class ToolSuccessText final : public service::AnswerText {
 public:
  explicit ToolSuccessText(std::unique_ptr<service::AnswerText> value) : value_(std::move(value)) {}
  bool next(std::string& out, std::size_t budget) override;
  void restart() override;

 private:
  enum class Stage { Head, Text, Structured, Done };
  std::unique_ptr<service::AnswerText> value_;
  json::PartEscaper escaper_;
  std::string raw_;  // one part of the value before it is escaped
  Stage stage_ = Stage::Head;
};

// `head`, the text of `body`, then `tail`.
class FramedText final : public service::AnswerText {
 public:
  FramedText(std::string head, std::unique_ptr<service::AnswerText> body, std::string tail)
      : head_(std::move(head)), body_(std::move(body)), tail_(std::move(tail)) {}
  bool next(std::string& out, std::size_t budget) override;
  void restart() override;

 private:
  std::string head_;
  std::unique_ptr<service::AnswerText> body_;
  std::string tail_;
  bool head_written_ = false;
  bool body_done_ = false;
  bool tail_written_ = false;
};

}  // namespace kestrum::mcp_server
