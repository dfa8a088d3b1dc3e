// The tools that read around a sequence number, a tag's totals, a snapshot, a time window and
// counter jumps, and the data-semantics document.
#include "mcp_server/log_target.hpp"
#include "mcp_server/tool_result.hpp"
#include "mcp_server/tools.hpp"
#include "service/args.hpp"
#include "service/format.hpp"
#include "service/records_text.hpp"
#include "service/semantics.hpp"

namespace kestrum::mcp_server {

// Read in the order tag, type, seq, limit, direction, each parsed before the next is read, so
// a bad limit is reported before a direction of the wrong kind: not the record's table order.
ToolTask tool_get_sequence(ToolCall& call) {
  auto q = parse_query_args(call.args);
  if (!q.tag) co_return call.refuse(q.tag.error());
  if (!q.type) co_return call.refuse(q.type.error());
  auto seq = req_seq_arg(call.args);
  if (!seq) co_return call.refuse(seq.error());
  auto limit = opt_limit_arg(call.svc, call.args);
  if (!limit) co_return call.refuse(limit.error());
  auto direction_text = opt_str_arg(call.args, "direction");
  if (!direction_text) co_return call.refuse(direction_text.error());
  auto direction = service::parse_direction(direction_text.value().value_or("forward"));
  if (!direction) co_return call.refuse(direction.error());
  co_return call.records(co_await call.svc.get_sequence(q.tag.value(), q.type.value(), seq.value(),
                                                        limit.value(), direction.value()));
}

ToolTask tool_get_status(ToolCall& call, const service::StatusQuery& q) {
  co_return call.answer(
      call.svc.classify_status(co_await call.svc.get_status(q.tag, q.type)),
      [&q](const auto& status) { return service::format_status_result(status, q.tag, q.type); });
}

// The limit is parsed before fields is read, so a bad limit is reported before fields of the
// wrong kind: not the record's table order.
ToolTask tool_get_snapshot(ToolCall& call) {
  auto q = parse_query_args(call.args);
  if (!q.tag) co_return call.refuse(q.tag.error());
  if (!q.type) co_return call.refuse(q.type.error());
  auto limit = opt_limit_arg(call.svc, call.args);
  if (!limit) co_return call.refuse(limit.error());
  auto fields = opt_fields_arg(call.args);
  if (!fields) co_return call.refuse(fields.error());
  auto outcome = co_await call.svc.get_snapshot(q.tag.value(), q.type.value(), limit.value(),
                                                service::opt(fields.value()));
  co_return call.answer(call.svc.classify_snapshot(std::move(outcome)));
}

ToolTask tool_get_range(ToolCall& call, const service::RangeQuery& q) {
  using service::opt;
  co_return call.records(co_await call.svc.get_range(q.tag, q.type, opt(q.from), opt(q.to), opt(q.limit),
                                                     opt(q.direction), opt(q.event), opt(q.fields)));
}

ToolTask tool_get_changes(ToolCall& call, const service::ChangesQuery& q) {
  using service::opt;
  auto outcome = co_await call.svc.get_changes(q.tag, q.type, q.field, opt(q.min_delta), opt(q.from),
                                               opt(q.to), opt(q.limit), opt(q.direction), opt(q.fields));
  co_return call.answer(call.svc.classify_changes(std::move(outcome)), [](service::ChangesResult matches) {
    return std::make_unique<service::RecordsText>(std::move(matches));
  });
}

ToolTask tool_get_semantics(ToolCall& call) {
  log::debug(kMcpTarget, "MCP tools/call: get_semantics");
  // The document never changes: its escaped result text is built once.
  static const std::string result = text_result_json(service::semantics_document());
  co_return JsonRpcResponse::success(std::move(call.id), result);
}

}  // namespace kestrum::mcp_server
