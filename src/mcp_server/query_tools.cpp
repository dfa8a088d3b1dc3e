// The tools that read around a sequence number, a tag's totals, a snapshot, a time window and
// counter jumps, and the data-semantics document.
#include "mcp_server/tool_result.hpp"
#include "mcp_server/tools.hpp"
#include "service/args.hpp"
#include "service/format.hpp"
#include "service/records_text.hpp"
#include "service/semantics.hpp"

namespace kestrum::mcp_server {

// Read in the order tag, type, seq, limit, direction, each parsed before the next is read, so
// a bad limit is reported before a direction of the wrong kind: not the record's table order.
ToolTask handle_tool_get_sequence(const KestrumService& svc, boost::json::value id, Arguments args) {
  auto q = parse_query_args(args);
  if (!q.tag) co_return mcp_error(std::move(id), q.tag.error());
  if (!q.type) co_return mcp_error(std::move(id), q.type.error());
  const std::string& tag = q.tag.value();
  const std::string& type = q.type.value();
  auto seq = req_seq_arg(args);
  if (!seq) co_return mcp_error(std::move(id), seq.error());
  auto limit = opt_limit_arg(svc, args);
  if (!limit) co_return mcp_error(std::move(id), limit.error());
  auto direction_text = opt_str_arg(args, "direction");
  if (!direction_text) co_return mcp_error(std::move(id), direction_text.error());
  auto direction = service::parse_direction(direction_text.value().value_or("forward"));
  if (!direction) co_return mcp_error(std::move(id), direction.error());
  auto outcome = co_await svc.get_sequence(tag, type, seq.value(), limit.value(), direction.value());
  co_return record_answer(svc, std::move(id), std::move(outcome));
}

ToolTask handle_tool_get_status(const KestrumService& svc, boost::json::value id, Arguments args) {
  auto q = read_query_args<service::StatusQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  auto result = svc.classify_status(co_await svc.get_status(q->tag, q->type));
  if (!result.ok()) co_return mcp_failure(std::move(id), result.error());
  co_return mcp_success(std::move(id), service::format_status_result(result.value(), q->tag, q->type));
}

// The limit is parsed before fields is read, so a bad limit is reported before fields of the
// wrong kind: not the record's table order.
ToolTask handle_tool_get_snapshot(const KestrumService& svc, boost::json::value id, Arguments args) {
  auto q = parse_query_args(args);
  if (!q.tag) co_return mcp_error(std::move(id), q.tag.error());
  if (!q.type) co_return mcp_error(std::move(id), q.type.error());
  const std::string& tag = q.tag.value();
  const std::string& type = q.type.value();
  auto limit = opt_limit_arg(svc, args);
  if (!limit) co_return mcp_error(std::move(id), limit.error());
  auto fields = opt_fields_arg(args);
  if (!fields) co_return mcp_error(std::move(id), fields.error());
  auto outcome = co_await svc.get_snapshot(tag, type, limit.value(), service::opt(fields.value()));
  co_return text_answer(std::move(id), svc.classify_snapshot(std::move(outcome)));
}

ToolTask handle_tool_get_range(const KestrumService& svc, boost::json::value id, Arguments args) {
  auto q = read_query_args<service::RangeQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  using service::opt;
  auto outcome = co_await svc.get_range(q->tag, q->type, opt(q->from), opt(q->to), opt(q->limit),
                                        opt(q->direction), opt(q->event), opt(q->fields));
  co_return record_answer(svc, std::move(id), std::move(outcome));
}

ToolTask handle_tool_get_changes(const KestrumService& svc, boost::json::value id, Arguments args) {
  auto q = read_query_args<service::ChangesQuery>(args);
  if (!q) co_return mcp_error(std::move(id), q.error());
  using service::opt;
  auto outcome = co_await svc.get_changes(q->tag, q->type, q->field, opt(q->min_delta), opt(q->from),
                                          opt(q->to), opt(q->limit), opt(q->direction), opt(q->fields));
  auto result = svc.classify_changes(std::move(outcome));
  if (!result.ok()) co_return mcp_failure(std::move(id), result.error());
  co_return mcp_success(std::move(id), std::make_unique<service::RecordsText>(std::move(result).value()));
}

JsonRpcResponse handle_tool_get_semantics(boost::json::value id) {
  log::debug(kMcpTarget, "MCP tools/call: get_semantics");
  // The document never changes: its escaped result text is built once.
  static const std::string result = text_result_json(service::semantics_document());
  return JsonRpcResponse::success(std::move(id), result);
}

}  // namespace kestrum::mcp_server
