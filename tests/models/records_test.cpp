/*
 * Tests the name-based field lookups (counter_field, gauge_field, totals_field) and the counter
 * arithmetic shared by ClientStats, ServerStats and their totals. Lookups match exact names only
 * and return nullopt for any name outside the requested category. delta_to turns two snapshots
 * into totals, clamping each counter at zero when it falls. add_delta and subtract_delta wrap
 * modulo 2^64, so each exactly undoes the other.
 */
#include "models/records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrum::models {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Client counters exclude uptime_ms and the rtt fields. Names must match exactly, with no case
// folding, trimming or prefix match.
TEST(RecordFields, CounterReadsMatchOnlyTheTypesOwnCounters) {
  ClientStats c{};
  c.sent = 7;
  c.icmp_network_unreachable = 9;
  c.uptime_ms = 11;
  c.rtt_avg_ns = 12;
  EXPECT_EQ(c.counter_field("sent"), 7u);
  EXPECT_EQ(c.counter_field("icmp_network_unreachable"), 9u);
  for (std::string_view name :
       {"uptime_ms", "rtt_avg_ns", "Sent", "packets_sent", "timestamp", "event", "", "sent ", "sen"}) {
    EXPECT_EQ(c.counter_field(name), std::nullopt) << name;
  }

  ServerStats s{};
  s.packets_sent = 3;
  s.recv_error = 4;
  EXPECT_EQ(s.counter_field("packets_sent"), 3u);
  EXPECT_EQ(s.counter_field("recv_error"), 4u);
  for (std::string_view name : {"uptime_ms", "sent", "rtt_avg_ns", "timestamp"}) {
    EXPECT_EQ(s.counter_field(name), std::nullopt) << name;
  }
}

TEST(RecordFields, GaugeReads) {
  ClientStats c{};
  c.rtt_min_ns = 1;
  c.rtt_p99_ns = 99;
  c.sent = 5;
  EXPECT_EQ(c.gauge_field("rtt_min_ns"), 1u);
  EXPECT_EQ(c.gauge_field("rtt_p99_ns"), 99u);
  // On the client side, sent is a counter only, and uptime_ms is neither a counter nor a gauge.
  EXPECT_EQ(c.gauge_field("sent"), std::nullopt);
  EXPECT_EQ(c.gauge_field("uptime_ms"), std::nullopt);

  ServerStats s{};
  s.uptime_ms = 10;
  s.packets_sent = 20;
  s.timestamp = 30;
  EXPECT_EQ(s.gauge_field("uptime_ms"), 10u);
  // For the server, packets_sent reads as a gauge here as well as a counter above, and the
  // timestamp is a gauge.
  EXPECT_EQ(s.gauge_field("packets_sent"), 20u);
  EXPECT_EQ(s.gauge_field("timestamp"), 30u);
  EXPECT_EQ(s.gauge_field("event"), std::nullopt);
  EXPECT_EQ(s.gauge_field("rtt_avg_ns"), std::nullopt);
  // A negative timestamp cannot be returned as an unsigned value, so the lookup yields nullopt
  // instead.
  s.timestamp = -1;
  EXPECT_EQ(s.gauge_field("timestamp"), std::nullopt);
}

TEST(RecordFields, TotalsFieldNamesCountersOnly) {
  ClientStatsTotals t{};
  t.lost = 4;
  EXPECT_EQ(t.totals_field("lost"), 4u);
  EXPECT_EQ(t.totals_field("rtt_avg_ns"), std::nullopt);
  EXPECT_EQ(t.totals_field("uptime_ms"), std::nullopt);
  ServerStatsTotals st{};
  st.decode_error = 2;
  EXPECT_EQ(st.totals_field("decode_error"), 2u);
  EXPECT_EQ(st.totals_field("lost"), std::nullopt);
}

TEST(CounterArithmetic, DeltaSaturatesAtZeroPerCounter) {
  ClientStats prev{}, next{};
  prev.lost = 5;
  next.lost = 3;
  prev.sent = 10;
  next.sent = 25;
  prev.icmp_host_unreachable = 0;
  next.icmp_host_unreachable = kMax;
  // Each counter is clamped on its own: lost falls 5→3 and gives 0, sent rises 10→25 and gives 15,
  // and 0→max gives max. received is unchanged and gives 0.
  const ClientStatsTotals d = next.delta_to(prev);
  EXPECT_EQ(d.lost, 0u);
  EXPECT_EQ(d.sent, 15u);
  EXPECT_EQ(d.icmp_host_unreachable, kMax);
  EXPECT_EQ(d.received, 0u);

  ServerStats sp{}, sn{};
  sp.recv_error = 1;
  sn.recv_error = 2;
  sp.send_error = 9;
  sn.send_error = 8;
  const ServerStatsTotals sd = sn.delta_to(sp);
  EXPECT_EQ(sd.recv_error, 1u);
  EXPECT_EQ(sd.send_error, 0u);
}

TEST(CounterArithmetic, AddThenSubtractReturnsExactlyAcrossWraparound) {
  ClientStatsTotals t{};
  t.sent = 5;
  t.icmp_network_unreachable = 1;
  ClientStatsTotals d{};
  d.sent = kMax;
  d.icmp_network_unreachable = 2;
  // The addition wraps modulo 2^64: 5 + max gives 4. Subtracting the same delta wraps back to
  // exactly 5.
  const ClientStatsTotals added = t.add_delta(d);
  EXPECT_EQ(added.sent, 4u);
  EXPECT_EQ(added.icmp_network_unreachable, 3u);
  EXPECT_EQ(added.subtract_delta(d), t);

  ServerStatsTotals st{};
  st.send_error = 5;
  ServerStatsTotals sd{};
  sd.send_error = kMax;
  EXPECT_EQ(st.add_delta(sd).send_error, 4u);
  EXPECT_EQ(st.add_delta(sd).subtract_delta(sd), st);
}

}  // namespace
}  // namespace kestrum::models
