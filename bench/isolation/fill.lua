-- Fills the 25 client tags: POST /api/v1/collect in turn over the tags, until stopped (run.sh
-- stops it once the tags hold enough records). One record in 97 reports losses.
local n = 0

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

local template = '{"tag":"BENCH-CLIENT-SITE%02d-PROBE-HOST-TO-REMOTE-SERVER","event":"stats",' ..
  '"timestamp":"2026-08-15T09:%02d:%02d.%09dZ","uptime_ms":%d,"sent":%d,"received":%d,"lost":%d,' ..
  '"duplicated":0,"reordered":0,"too_high":0,"too_low":0,"rtt_min_ns":227447,"rtt_avg_ns":306330,' ..
  '"rtt_max_ns":490655,"rtt_p50_ns":295000,"rtt_p90_ns":358000,"rtt_p95_ns":401000,"rtt_p99_ns":%d,' ..
  '"icmp_host_unreachable":0,"icmp_network_unreachable":0,"icmp_port_unreachable":0,' ..
  '"send_error":0,"recv_error":0}'

request = function()
  n = n + 1
  local sent = 1000000000000 + n * 100
  local lost = (n % 97 == 0) and 50 or 0
  local body = string.format(template, n % 25, math.floor(n / 60000) % 60, math.floor(n / 1000) % 60,
    n % 1000000000, 154182085 + n, sent, sent - lost, lost, 462000 + (n % 13) * 1000)
  return wrk.format(nil, "/api/v1/collect", nil, body)
end
