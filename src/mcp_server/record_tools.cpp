// The ingest tool, the tag listing and the tools that return the newest, oldest or all records
// of one tag.
#include "app_state.hpp"
#include "mcp_server/tool_result.hpp"
#include "mcp_server/tools.hpp"
#include "platform/json/writer.hpp"
#include "service/format.hpp"
#include "service/records_text.hpp"

namespace kestrum::mcp_server {
namespace {

constexpr std::string_view kCollectDisabled =
    "collect is disabled via configuration (set mcp.allow_collect=true to enable)";
constexpr std::string_view kDumpDisabled =
    "dump is disabled via configuration (set endpoints.dump=true to enable)";

}  // namespace

// Shared by every tool that answers a record query.
JsonRpcResponse record_answer(const KestrumService& svc, boost::json::value id,
                              service::Checked<service::QueryResult> outcome) {
  auto result = svc.classify_query(std::move(outcome));
  if (!result.ok()) return mcp_failure(std::move(id), result.error());
  return mcp_success(std::move(id), std::make_unique<service::RecordsText>(std::move(result).value()));
}

JsonRpcResponse text_answer(boost::json::value id,
                            service::Classified<std::unique_ptr<service::AnswerText>> result) {
  if (!result.ok()) return mcp_failure(std::move(id), result.error());
  return mcp_success(std::move(id), std::move(result).value());
}

ToolTask tool_collect(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  const bool allow_collect = call.allow_collect;
  if (!allow_collect) co_return mcp_error(std::move(id), kCollectDisabled);
  // Both payload forms reach the ingest parser as text, so they store the same record.
  const auto* payload = find_arg(args, "payload");
  std::string text;
  if (payload == nullptr || payload->is_null()) {
    co_return mcp_error(std::move(id), "missing required argument: payload");
  } else if (const auto* s = payload->if_string()) {
    text.assign(s->data(), s->size());
  } else if (payload->is_object()) {
    text = json::serialize_sorted(*payload);
  } else {
    co_return mcp_error(std::move(id), "argument 'payload' must be a JSON string or object");
  }
  auto result = svc.classify_collect(co_await svc.collect(text));
  if (!result.ok()) co_return mcp_failure(std::move(id), result.error());
  co_return mcp_success(std::move(id), service::format_collect_result(result.value()));
}

ToolTask tool_list_tags(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  auto q = read_query_args<service::TagsQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  if (q->type == "both") {
    auto both = svc.classify_list_tags_both(co_await svc.list_all_tags());
    if (!both.ok()) co_return mcp_failure(std::move(id), both.error());
    co_return mcp_success(std::move(id),
                          service::format_list_tags_both(both.value().client, both.value().server));
  }
  auto names = svc.classify_list_tags(co_await svc.list_tags(q->type));
  if (!names.ok()) co_return mcp_failure(std::move(id), names.error());
  co_return mcp_success(std::move(id), service::format_list_tags(names.value(), q->type));
}

// The limit is read as text with the other arguments and parsed after them, which is the
// limit reader's order too: tag, type, limit.
ToolTask tool_get_latest(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  auto q = read_query_args<service::LatestQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  auto limit = svc.parse_limit(service::opt(q->limit));
  if (!limit) co_return mcp_error(std::move(id), limit.error());
  auto outcome = co_await svc.get_latest(q->tag, q->type, limit.value());
  co_return record_answer(svc, std::move(id), std::move(outcome));
}

ToolTask tool_get_oldest(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  auto q = read_query_args<service::OldestQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  auto limit = svc.parse_limit(service::opt(q->limit));
  if (!limit) co_return mcp_error(std::move(id), limit.error());
  auto outcome = co_await svc.get_oldest(q->tag, q->type, limit.value());
  co_return record_answer(svc, std::move(id), std::move(outcome));
}

ToolTask tool_dump_tag(ToolCall& call) {
  const KestrumService& svc = call.svc;
  boost::json::value& id = call.id;
  const Arguments args = call.args;
  if (!svc.state().dump) co_return mcp_error(std::move(id), kDumpDisabled);
  auto q = read_query_args<service::DumpQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  // Without a limit the whole buffer is answered, not one record.
  std::optional<std::uint64_t> limit;
  if (q->limit) {
    auto parsed = svc.parse_limit(service::opt(q->limit));
    if (!parsed) co_return mcp_error(std::move(id), parsed.error());
    limit = parsed.value();
  }
  auto outcome = co_await svc.dump_tag(q->tag, q->type, limit);
  co_return record_answer(svc, std::move(id), std::move(outcome));
}

}  // namespace kestrum::mcp_server
