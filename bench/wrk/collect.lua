-- POST /api/v1/collect: one client record per request, 25 client tags in turn, 548-byte bodies;
-- with COLLECT_TAG set, every record goes to that one tag (to fill its ring). Sender time and
-- counters grow with every request of a connection's thread.
local n = 0

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

local one_tag = os.getenv("COLLECT_TAG")
local template = '{"tag":"%s","event":"stats",' ..
  '"timestamp":"2026-08-15T09:%02d:%02d.%09dZ","uptime_ms":%d,"sent":%d,"received":%d,"lost":%d,' ..
  '"duplicated":%d,"reordered":%d,"too_high":0,"too_low":0,"rtt_min_ns":227447,"rtt_avg_ns":306330,' ..
  '"rtt_max_ns":490655,"rtt_p50_ns":295000,"rtt_p90_ns":358000,"rtt_p95_ns":401000,"rtt_p99_ns":462000,' ..
  '"icmp_host_unreachable":%d,"icmp_network_unreachable":%d,"icmp_port_unreachable":%d,' ..
  '"send_error":%d,"recv_error":%d}'

request = function()
  n = n + 1
  local sent = 1000000000000 + n * 100
  local tag = one_tag or string.format("BENCH-CLIENT-SITE%02d-PROBE-HOST-TO-REMOTE-SERVER", n % 25)
  local body = string.format(template, tag, math.floor(n / 60000) % 60, math.floor(n / 1000) % 60, n % 1000000000,
    154182085 + n, sent, sent - 2, 1000000 + n % 7, 1000000 + n % 3, 1000000 + n % 5, 1000000, 1000000,
    1000000, 1000000, 1000000)
  return wrk.format(nil, "/api/v1/collect", nil, body)
end

done = function(summary, latency, requests)
  io.write(string.format("collect: %d requests, %d errors (status), p50 %.0f us, p99 %.0f us\n",
    summary.requests, summary.errors.status, latency:percentile(50), latency:percentile(99)))
end
