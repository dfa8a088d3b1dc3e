// The ingest tool, the tag listing and the tools that return the newest, oldest or all records
// of one tag.
#include "app_state.hpp"
#include "mcp_server/tools.hpp"
#include "platform/json/writer.hpp"
#include "service/format.hpp"

namespace kestrum::mcp_server {
namespace {

constexpr std::string_view kCollectDisabled =
    "collect is disabled via configuration (set mcp.allow_collect=true to enable)";
constexpr std::string_view kDumpDisabled =
    "dump is disabled via configuration (set endpoints.dump=true to enable)";

ToolTask dump_records(ToolCall& call, const service::DumpQuery& q) {
  // Without a limit the whole buffer is answered, not one record.
  std::optional<std::uint64_t> limit;
  if (q.limit) {
    auto parsed = call.svc.parse_limit(service::opt(q.limit));
    if (!parsed) co_return call.refuse(parsed.error());
    limit = parsed.value();
  }
  co_return call.records(co_await call.svc.dump_tag(q.tag, q.type, limit));
}

}  // namespace

ToolTask tool_collect(ToolCall& call) {
  if (!call.allow_collect) co_return call.refuse(kCollectDisabled);
  // Both payload forms reach the ingest parser as text, so they store the same record.
  const auto* payload = find_arg(call.args, "payload");
  std::string text;
  if (payload == nullptr || payload->is_null()) {
    co_return call.refuse("missing required argument: payload");
  } else if (const auto* s = payload->if_string()) {
    text.assign(s->data(), s->size());
  } else if (payload->is_object()) {
    text = json::serialize_sorted(*payload);
  } else {
    co_return call.refuse("argument 'payload' must be a JSON string or object");
  }
  co_return call.answer(
      call.svc.classify_collect(co_await call.svc.collect(text)),
      [](const service::InsertOutcome& inserted) { return service::format_collect_result(inserted); });
}

ToolTask tool_list_tags(ToolCall& call, const service::TagsQuery& q) {
  if (q.type == "both") {
    co_return call.answer(
        call.svc.classify_list_tags_both(co_await call.svc.list_all_tags()),
        [](const auto& both) { return service::format_list_tags_both(both.client, both.server); });
  }
  co_return call.answer(call.svc.classify_list_tags(co_await call.svc.list_tags(q.type)),
                        [&q](const auto& names) { return service::format_list_tags(names, q.type); });
}

// The limit is read as text with the other arguments and parsed after them, which is the
// limit reader's order too: tag, type, limit.
ToolTask tool_get_latest(ToolCall& call, const service::LatestQuery& q) {
  auto limit = call.svc.parse_limit(service::opt(q.limit));
  if (!limit) co_return call.refuse(limit.error());
  co_return call.records(co_await call.svc.get_latest(q.tag, q.type, limit.value()));
}

ToolTask tool_get_oldest(ToolCall& call, const service::OldestQuery& q) {
  auto limit = call.svc.parse_limit(service::opt(q.limit));
  if (!limit) co_return call.refuse(limit.error());
  co_return call.records(co_await call.svc.get_oldest(q.tag, q.type, limit.value()));
}

// The switch is checked before any argument is read.
ToolTask tool_dump_tag(ToolCall& call) {
  if (!call.svc.state().dump) co_return call.refuse(kDumpDisabled);
  co_return co_await query_tool<service::DumpQuery, &dump_records>(call);
}

}  // namespace kestrum::mcp_server
