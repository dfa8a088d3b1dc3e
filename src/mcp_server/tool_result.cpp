#include "mcp_server/tool_result.hpp"

#include <fmt/format.h>

#include "mcp_server/result_text.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::mcp_server {
namespace {

// The result object around its one text item; `structured`, when given, is appended raw.
std::string result_json(std::string_view prefix, std::string_view text, bool is_error,
                        const std::string_view* structured) {
  std::string out;
  out.reserve(prefix.size() + text.size() * (structured ? 2 : 1) + 96);
  json::Writer w(out);
  w.begin_object().key("content").begin_array().begin_object().key("text");
  if (prefix.empty()) {
    w.value(text);
  } else {
    std::string joined;
    joined.reserve(prefix.size() + text.size());
    joined.append(prefix).append(text);
    w.value(joined);
  }
  w.member("type", "text").end_object().end_array().member("isError", is_error);
  if (structured) w.key("structuredContent").raw(*structured);
  w.end_object();
  return out;
}

}  // namespace

JsonRpcResponse mcp_success(boost::json::value id, std::string_view value_json) {
  return JsonRpcResponse::success(std::move(id), result_json({}, value_json, false, &value_json));
}

JsonRpcResponse mcp_success(boost::json::value id, std::unique_ptr<service::AnswerText> value) {
  // A short value is built whole like any other result; a long one is kept, to be written as it is
  // serialised. One byte over the limit tells a long value from one of exactly the limit.
  std::string first;
  if (!value->next(first, kWholeResultLimit + 1) && first.size() <= kWholeResultLimit) {
    return mcp_success(std::move(id), first);
  }
  first = std::string();
  JsonRpcResponse r;
  r.result_parts = std::make_unique<ToolSuccessText>(std::move(value));
  r.id = std::move(id);
  return r;
}

JsonRpcResponse mcp_error(boost::json::value id, std::string_view message) {
  return JsonRpcResponse::success(std::move(id), result_json("Error: ", message, true, nullptr));
}

std::string failure_message(const service::ServiceError& error) {
  using Kind = service::ServiceError::Kind;
  switch (error.kind) {
    case Kind::InvalidRequest:
      return error.message;
    case Kind::Overloaded: {
      std::string message = error.message;
      if (message == service::kServerOverloaded) message += ", try again later";
      if (error.retry_after_secs != 0)
        message += fmt::format(" (retry_after_secs={})", error.retry_after_secs);
      return message;
    }
    case Kind::Internal:
      break;
  }
  return "internal storage error";
}

JsonRpcResponse mcp_failure(boost::json::value id, const service::ServiceError& error) {
  return mcp_error(std::move(id), failure_message(error));
}

std::string text_result_json(std::string_view text) {
  return result_json({}, text, false, nullptr);
}

}  // namespace kestrum::mcp_server
