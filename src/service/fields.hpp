#pragma once
// The record keys a `fields` argument may name, and the projection set it resolves to.
// Immutable data and pure functions: thread-safe.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/expected.hpp"
#include "service/args.hpp"

namespace kestrum::service {

inline constexpr std::array<std::string_view, 24> CLIENT_FIELDS = {"tag",
                                                                   "sequence",
                                                                   "timestamp",
                                                                   "event",
                                                                   "uptime_ms",
                                                                   "sent",
                                                                   "received",
                                                                   "rtt_avg_ns",
                                                                   "rtt_min_ns",
                                                                   "rtt_max_ns",
                                                                   "rtt_p50_ns",
                                                                   "rtt_p90_ns",
                                                                   "rtt_p95_ns",
                                                                   "rtt_p99_ns",
                                                                   "lost",
                                                                   "reordered",
                                                                   "duplicated",
                                                                   "too_low",
                                                                   "too_high",
                                                                   "send_error",
                                                                   "recv_error",
                                                                   "icmp_port_unreachable",
                                                                   "icmp_host_unreachable",
                                                                   "icmp_network_unreachable"};

inline constexpr std::array<std::string_view, 11> SERVER_FIELDS = {
    "tag",          "sequence",    "timestamp",    "event",      "uptime_ms", "packets_received",
    "packets_sent", "invalid_key", "decode_error", "recv_error", "send_error"};

using FieldList = std::span<const std::string_view>;

// A set of record keys a result keeps (membership only). Views point at static names.
class FieldSet {
 public:
  void add(std::string_view name);
  bool contains(std::string_view name) const;
  std::size_t size() const { return names_.size(); }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  std::vector<std::string_view> names_;
};

// The cumulative counters of record type R (models::ClientStats or models::ServerStats) in their
// table order, joined by ", ": the whitelist that field checks quote and the tool list shows.
template <typename R>
std::string counter_names();

// The client gauges in their table order, joined by ", ".
std::string gauge_names();

// Whether `name` is a cumulative counter of record type R.
template <typename R>
bool is_counter(std::string_view name);

// Whether `name` is a round-trip-time gauge of the client record (server records have none).
bool is_client_gauge(std::string_view name);

// Resolves an optional comma-separated `fields` text against `list`. Absent text gives no
// projection. "delta" is accepted (and always kept) only with `allow_delta`. The set always
// holds tag, sequence and timestamp.
platform::Expected<std::optional<FieldSet>> resolve_fields(OptText text, FieldList list, bool allow_delta);

}  // namespace kestrum::service
