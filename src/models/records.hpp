#pragma once
// The two statistics record types, their kind and their totals types, with the per-record
// operations the store's generic code is written against (named reads of counters and gauges,
// interval deltas, modular totals arithmetic). Plain values: no owned parts, no JSON here, no
// allocation; safe to copy between threads, not to share mutably.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kestrum::models {

// The kind of a record; `Final` is the last record of a sender process.
enum class EventKind : std::uint8_t { Stats, Final };

// "stats" or "final".
constexpr std::string_view event_kind_text(EventKind kind) noexcept {
  return kind == EventKind::Final ? std::string_view("final") : std::string_view("stats");
}

// Exactly "stats" or "final" (case-sensitive); anything else gives none.
constexpr std::optional<EventKind> event_kind_from_text(std::string_view text) noexcept {
  if (text == "stats") return EventKind::Stats;
  if (text == "final") return EventKind::Final;
  return std::nullopt;
}

// Counter changes of a client summed over a set of intervals; fields in counter order.
// Arithmetic on it is modulo 2^64.
struct ClientStatsTotals {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t lost = 0;
  std::uint64_t reordered = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t too_low = 0;
  std::uint64_t too_high = 0;
  std::uint64_t send_error = 0;
  std::uint64_t recv_error = 0;
  std::uint64_t icmp_port_unreachable = 0;
  std::uint64_t icmp_host_unreachable = 0;
  std::uint64_t icmp_network_unreachable = 0;

  // The named counter; names of the 12 client counters only.
  std::optional<std::uint64_t> totals_field(std::string_view name) const noexcept;
  // Counter-by-counter sum / difference modulo 2^64.
  ClientStatsTotals add_delta(const ClientStatsTotals& delta) const noexcept;
  ClientStatsTotals subtract_delta(const ClientStatsTotals& delta) const noexcept;

  bool operator==(const ClientStatsTotals&) const = default;
};

// Counter changes of a server summed over a set of intervals; fields in counter order.
struct ServerStatsTotals {
  std::uint64_t packets_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t invalid_key = 0;
  std::uint64_t decode_error = 0;
  std::uint64_t recv_error = 0;
  std::uint64_t send_error = 0;

  std::optional<std::uint64_t> totals_field(std::string_view name) const noexcept;
  ServerStatsTotals add_delta(const ServerStatsTotals& delta) const noexcept;
  ServerStatsTotals subtract_delta(const ServerStatsTotals& delta) const noexcept;

  bool operator==(const ServerStatsTotals&) const = default;
};

// One record posted by a client probe. `timestamp` is sender time in nanoseconds since the
// Unix epoch (UTC); counters are cumulative since the sender started; gauges are current
// values, 0 meaning no data.
struct ClientStats {
  using Totals = ClientStatsTotals;

  std::int64_t timestamp = 0;
  EventKind event = EventKind::Stats;
  std::uint64_t uptime_ms = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t rtt_avg_ns = 0;
  std::uint64_t rtt_min_ns = 0;
  std::uint64_t rtt_max_ns = 0;
  std::uint64_t rtt_p50_ns = 0;
  std::uint64_t rtt_p90_ns = 0;
  std::uint64_t rtt_p95_ns = 0;
  std::uint64_t rtt_p99_ns = 0;
  std::uint64_t lost = 0;
  std::uint64_t reordered = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t too_low = 0;
  std::uint64_t too_high = 0;
  std::uint64_t send_error = 0;
  std::uint64_t recv_error = 0;
  std::uint64_t icmp_port_unreachable = 0;
  std::uint64_t icmp_host_unreachable = 0;
  std::uint64_t icmp_network_unreachable = 0;

  // The named counter (exact, case-sensitive); every other name gives none.
  std::optional<std::uint64_t> counter_field(std::string_view name) const noexcept;
  // The named gauge of the seven rtt gauges; every other name gives none.
  std::optional<std::uint64_t> gauge_field(std::string_view name) const noexcept;
  // Change of every counter from `predecessor` to this record, saturating at 0.
  ClientStatsTotals delta_to(const ClientStats& predecessor) const noexcept;

  bool operator==(const ClientStats&) const = default;
};

// One record posted by a server probe. Note the server declares `recv_error` before
// `send_error`, unlike the client.
struct ServerStats {
  using Totals = ServerStatsTotals;

  std::int64_t timestamp = 0;
  EventKind event = EventKind::Stats;
  std::uint64_t uptime_ms = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_sent = 0;
  std::uint64_t invalid_key = 0;
  std::uint64_t decode_error = 0;
  std::uint64_t recv_error = 0;
  std::uint64_t send_error = 0;

  std::optional<std::uint64_t> counter_field(std::string_view name) const noexcept;
  // Any unsigned integer member of the plain JSON form: `uptime_ms`, the six counters, and
  // `timestamp` when it is not negative; `event` and every other name give none.
  std::optional<std::uint64_t> gauge_field(std::string_view name) const noexcept;
  ServerStatsTotals delta_to(const ServerStats& predecessor) const noexcept;

  bool operator==(const ServerStats&) const = default;
};

// A stored record: the record with the per-tag sequence number the store gave it.
template <typename T>
struct Record {
  std::uint64_t sequence = 0;
  T data{};

  bool operator==(const Record&) const = default;
};

// One counter: its name and where it lives in the record and in the totals value.
template <typename R>
struct CounterField {
  std::string_view name;
  std::uint64_t R::*in_record;
  std::uint64_t R::Totals::*in_totals;
};

// One client gauge: its name and member.
struct GaugeField {
  std::string_view name;
  std::uint64_t ClientStats::*in_record;
};

// The counters of each type, in the order of its totals type.
inline constexpr std::array<CounterField<ClientStats>, 12> kClientCounters{{
    {"sent", &ClientStats::sent, &ClientStatsTotals::sent},
    {"received", &ClientStats::received, &ClientStatsTotals::received},
    {"lost", &ClientStats::lost, &ClientStatsTotals::lost},
    {"reordered", &ClientStats::reordered, &ClientStatsTotals::reordered},
    {"duplicated", &ClientStats::duplicated, &ClientStatsTotals::duplicated},
    {"too_low", &ClientStats::too_low, &ClientStatsTotals::too_low},
    {"too_high", &ClientStats::too_high, &ClientStatsTotals::too_high},
    {"send_error", &ClientStats::send_error, &ClientStatsTotals::send_error},
    {"recv_error", &ClientStats::recv_error, &ClientStatsTotals::recv_error},
    {"icmp_port_unreachable", &ClientStats::icmp_port_unreachable, &ClientStatsTotals::icmp_port_unreachable},
    {"icmp_host_unreachable", &ClientStats::icmp_host_unreachable, &ClientStatsTotals::icmp_host_unreachable},
    {"icmp_network_unreachable", &ClientStats::icmp_network_unreachable,
     &ClientStatsTotals::icmp_network_unreachable},
}};

inline constexpr std::array<CounterField<ServerStats>, 6> kServerCounters{{
    {"packets_received", &ServerStats::packets_received, &ServerStatsTotals::packets_received},
    {"packets_sent", &ServerStats::packets_sent, &ServerStatsTotals::packets_sent},
    {"invalid_key", &ServerStats::invalid_key, &ServerStatsTotals::invalid_key},
    {"decode_error", &ServerStats::decode_error, &ServerStatsTotals::decode_error},
    {"recv_error", &ServerStats::recv_error, &ServerStatsTotals::recv_error},
    {"send_error", &ServerStats::send_error, &ServerStatsTotals::send_error},
}};

inline constexpr std::array<GaugeField, 7> kClientGauges{{
    {"rtt_min_ns", &ClientStats::rtt_min_ns},
    {"rtt_avg_ns", &ClientStats::rtt_avg_ns},
    {"rtt_max_ns", &ClientStats::rtt_max_ns},
    {"rtt_p50_ns", &ClientStats::rtt_p50_ns},
    {"rtt_p90_ns", &ClientStats::rtt_p90_ns},
    {"rtt_p95_ns", &ClientStats::rtt_p95_ns},
    {"rtt_p99_ns", &ClientStats::rtt_p99_ns},
}};

// The counter table of a record type, for code written once over both.
template <typename R>
constexpr const auto& counters_of() noexcept {
  if constexpr (std::is_same_v<R, ClientStats>) {
    return kClientCounters;
  } else {
    return kServerCounters;
  }
}

namespace detail {

template <typename R>
std::optional<std::uint64_t> record_counter(const R& r, std::string_view name) noexcept {
  for (const auto& c : counters_of<R>()) {
    if (c.name == name) return r.*c.in_record;
  }
  return std::nullopt;
}

template <typename R>
std::optional<std::uint64_t> totals_counter(const typename R::Totals& t, std::string_view name) noexcept {
  for (const auto& c : counters_of<R>()) {
    if (c.name == name) return t.*c.in_totals;
  }
  return std::nullopt;
}

template <typename R>
typename R::Totals record_delta(const R& later, const R& earlier) noexcept {
  typename R::Totals out{};
  for (const auto& c : counters_of<R>()) {
    const std::uint64_t a = later.*c.in_record;
    const std::uint64_t b = earlier.*c.in_record;
    out.*c.in_totals = a >= b ? a - b : 0;
  }
  return out;
}

// Unsigned arithmetic wraps modulo 2^64 by definition, so a delta added and later subtracted
// returns exactly to the earlier value.
template <typename R, bool Add>
typename R::Totals totals_combine(const typename R::Totals& t, const typename R::Totals& d) noexcept {
  typename R::Totals out{};
  for (const auto& c : counters_of<R>()) {
    out.*c.in_totals = Add ? t.*c.in_totals + d.*c.in_totals : t.*c.in_totals - d.*c.in_totals;
  }
  return out;
}

}  // namespace detail

inline std::optional<std::uint64_t> ClientStatsTotals::totals_field(std::string_view name) const noexcept {
  return detail::totals_counter<ClientStats>(*this, name);
}
inline ClientStatsTotals ClientStatsTotals::add_delta(const ClientStatsTotals& delta) const noexcept {
  return detail::totals_combine<ClientStats, true>(*this, delta);
}
inline ClientStatsTotals ClientStatsTotals::subtract_delta(const ClientStatsTotals& delta) const noexcept {
  return detail::totals_combine<ClientStats, false>(*this, delta);
}

inline std::optional<std::uint64_t> ServerStatsTotals::totals_field(std::string_view name) const noexcept {
  return detail::totals_counter<ServerStats>(*this, name);
}
inline ServerStatsTotals ServerStatsTotals::add_delta(const ServerStatsTotals& delta) const noexcept {
  return detail::totals_combine<ServerStats, true>(*this, delta);
}
inline ServerStatsTotals ServerStatsTotals::subtract_delta(const ServerStatsTotals& delta) const noexcept {
  return detail::totals_combine<ServerStats, false>(*this, delta);
}

inline std::optional<std::uint64_t> ClientStats::counter_field(std::string_view name) const noexcept {
  return detail::record_counter(*this, name);
}
inline std::optional<std::uint64_t> ClientStats::gauge_field(std::string_view name) const noexcept {
  for (const auto& g : kClientGauges) {
    if (g.name == name) return this->*g.in_record;
  }
  return std::nullopt;
}
inline ClientStatsTotals ClientStats::delta_to(const ClientStats& predecessor) const noexcept {
  return detail::record_delta(*this, predecessor);
}

inline std::optional<std::uint64_t> ServerStats::counter_field(std::string_view name) const noexcept {
  return detail::record_counter(*this, name);
}
inline std::optional<std::uint64_t> ServerStats::gauge_field(std::string_view name) const noexcept {
  // Same answers as looking the name up in the plain JSON form and taking a non-negative
  // integer, without building that form.
  if (name == "uptime_ms") return uptime_ms;
  if (name == "timestamp") {
    if (timestamp < 0) return std::nullopt;
    return static_cast<std::uint64_t>(timestamp);
  }
  return counter_field(name);
}
inline ServerStatsTotals ServerStats::delta_to(const ServerStats& predecessor) const noexcept {
  return detail::record_delta(*this, predecessor);
}

}  // namespace kestrum::models
