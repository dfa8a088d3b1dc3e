-- POST /api/v1/collect for the episodes memory benchmark. Run with one connection per thread and
-- as many threads as tags (-tN -cN): each thread fills its own tag, so that tag's records arrive in
-- order, and stops after RECORDS answered records (the ring length, from the environment). wrk
-- itself runs to its -d time: the caller ends it once every ring is full. "lost" rises on every
-- other record, so every other interval of the tag is an episode of counter lost.
local next_id = 0
function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
end

local records = tonumber(os.getenv("RECORDS") or "138240")
local k = -1
local answered = 0

wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"

local template = '{"tag":"EPISODES-SITE%02d","event":"stats","timestamp":"2026-08-%02dT%02d:%02d:%02d.000000000Z",' ..
  '"uptime_ms":%d,"sent":%d,"received":%d,"lost":%d,"duplicated":0,"reordered":0,"too_high":0,"too_low":0,' ..
  '"rtt_min_ns":227447,"rtt_avg_ns":306330,"rtt_max_ns":490655,"rtt_p50_ns":295000,"rtt_p90_ns":358000,' ..
  '"rtt_p95_ns":401000,"rtt_p99_ns":462000,"icmp_host_unreachable":0,"icmp_network_unreachable":0,' ..
  '"icmp_port_unreachable":0,"send_error":0,"recv_error":0}'

function request()
  k = k + 1
  local s = k
  local body = string.format(template, id, 1 + math.floor(s / 86400), math.floor(s / 3600) % 24,
    math.floor(s / 60) % 60, s % 60, 1000 + k * 1000, 100 * k, 100 * k - math.floor((k + 1) / 2),
    math.floor((k + 1) / 2))
  return wrk.format(nil, "/api/v1/collect", nil, body)
end

function response(status, headers, body)
  answered = answered + 1
  if answered >= records then wrk.thread:stop() end
end
