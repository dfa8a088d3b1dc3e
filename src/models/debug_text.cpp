/*
 * Renders records, totals and stored records as one-line text: the type name, then "name: value"
 * pairs inside braces. The record overloads spell out every field in a fixed format string, with
 * the timestamp as its raw integer and the event through the short EventKind overload. The totals
 * overloads walk the type's counter table, so their text follows the totals counter order. The
 * Record overloads wrap the record's own text together with its sequence.
 */
#include "models/debug_text.hpp"

#include <fmt/format.h>

namespace kestrum::models {

std::string_view debug_text(EventKind kind) noexcept {
  // Capitalized, unlike event_kind_text's "final" and "stats".
  return kind == EventKind::Final ? "Final" : "Stats";
}

std::string debug_text(const ClientStats& r) {
  return fmt::format(
      "ClientStats {{ timestamp: {}, event: {}, uptime_ms: {}, sent: {}, received: {}, rtt_avg_ns: {}, "
      "rtt_min_ns: {}, rtt_max_ns: {}, rtt_p50_ns: {}, rtt_p90_ns: {}, rtt_p95_ns: {}, rtt_p99_ns: {}, lost: "
      "{}, "
      "reordered: {}, duplicated: {}, too_low: {}, too_high: {}, send_error: {}, recv_error: {}, "
      "icmp_port_unreachable: {}, icmp_host_unreachable: {}, icmp_network_unreachable: {} }}",
      r.timestamp, debug_text(r.event), r.uptime_ms, r.sent, r.received, r.rtt_avg_ns, r.rtt_min_ns,
      r.rtt_max_ns, r.rtt_p50_ns, r.rtt_p90_ns, r.rtt_p95_ns, r.rtt_p99_ns, r.lost, r.reordered, r.duplicated,
      r.too_low, r.too_high, r.send_error, r.recv_error, r.icmp_port_unreachable, r.icmp_host_unreachable,
      r.icmp_network_unreachable);
}

std::string debug_text(const ServerStats& r) {
  return fmt::format(
      "ServerStats {{ timestamp: {}, event: {}, uptime_ms: {}, packets_received: {}, packets_sent: {}, "
      "invalid_key: {}, decode_error: {}, recv_error: {}, send_error: {} }}",
      r.timestamp, debug_text(r.event), r.uptime_ms, r.packets_received, r.packets_sent, r.invalid_key,
      r.decode_error, r.recv_error, r.send_error);
}

namespace {

// The separator goes before every pair except the first. Both counter tables are non-empty, so the
// result is never just "T {  }"; for server totals it begins "ServerStatsTotals {
// packets_received: ".
template <typename R>
std::string totals_text(std::string_view type, const typename R::Totals& t) {
  std::string out = fmt::format("{} {{ ", type);
  bool first = true;
  for (const auto& c : counters_of<R>()) {
    if (!first) out += ", ";
    first = false;
    // Reads the counter through its pointer to the totals member and appends it in place, without
    // building a temporary string.
    fmt::format_to(std::back_inserter(out), "{}: {}", c.name, t.*c.in_totals);
  }
  out += " }";
  return out;
}

}  // namespace

std::string debug_text(const ClientStatsTotals& t) {
  return totals_text<ClientStats>("ClientStatsTotals", t);
}
std::string debug_text(const ServerStatsTotals& t) {
  return totals_text<ServerStats>("ServerStatsTotals", t);
}

std::string debug_text(const Record<ClientStats>& r) {
  return fmt::format("Record {{ sequence: {}, data: {} }}", r.sequence, debug_text(r.data));
}
std::string debug_text(const Record<ServerStats>& r) {
  return fmt::format("Record {{ sequence: {}, data: {} }}", r.sequence, debug_text(r.data));
}

}  // namespace kestrum::models
