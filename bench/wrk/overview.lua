-- GET /api/v1/overview?type=client: one row per live client tag over its newest 60 records.
wrk.path = "/api/v1/overview?type=client"

done = function(summary, latency, requests)
  io.write(string.format("overview: %d requests, %d errors (status), p50 %.0f us, p99 %.0f us\n",
    summary.requests, summary.errors.status, latency:percentile(50), latency:percentile(99)))
end
