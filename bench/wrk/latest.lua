-- GET /api/v1/latest of the newest record of the 25 tags that collect.lua writes, in turn.
local n = 0

request = function()
  n = n + 1
  return wrk.format("GET", string.format(
    "/api/v1/latest?tag=BENCH-CLIENT-SITE%02d-PROBE-HOST-TO-REMOTE-SERVER&type=client", n % 25))
end

done = function(summary, latency, requests)
  io.write(string.format("latest: %d requests, %d errors (status), p50 %.0f us, p99 %.0f us\n",
    summary.requests, summary.errors.status, latency:percentile(50), latency:percentile(99)))
end
