// The documented example records that the end-to-end tests post and read back.
export const CLIENT_TAG = 'WILLOW-HERON';
export const SERVER_TAG = 'SITE2_GRANITE';

export const client0 = {
  event: 'stats', timestamp: '2026-08-15T09:52:58.075463044Z', uptime_ms: 154182085,
  sent: 38875668, received: 38875666, lost: 2, duplicated: 0, reordered: 0, too_high: 0, too_low: 0,
  rtt_min_ns: 227447, rtt_avg_ns: 306330, rtt_max_ns: 490655, icmp_host_unreachable: 0,
  icmp_network_unreachable: 0, icmp_port_unreachable: 0, send_error: 0, recv_error: 0,
};
export const client1 = {
  ...client0, timestamp: '2026-08-15T09:53:08.075463044Z', uptime_ms: 154192085, sent: 38875678,
  received: 38875675, lost: 3, rtt_p50_ns: 295000, rtt_p90_ns: 358000, rtt_p95_ns: 401000, rtt_p99_ns: 462000,
};
export const client2 = {
  ...client0, timestamp: '2026-08-15T09:53:18.075463044Z', uptime_ms: 154202085, sent: 38875688,
  received: 38875685, lost: 3, event: 'final',
};
export const server0 = {
  event: 'stats', timestamp: '2026-08-15T09:52:39.160435094Z', uptime_ms: 326040001,
  packets_sent: 99607652, packets_received: 99607652, send_error: 0, recv_error: 0, decode_error: 0,
  invalid_key: 0,
};
