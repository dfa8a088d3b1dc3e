-- GET /health: the baseline of the HTTP path without the store.
done = function(summary, latency, requests)
  io.write(string.format("health: %d requests, %d errors (status), p50 %.0f us, p99 %.0f us\n",
    summary.requests, summary.errors.status, latency:percentile(50), latency:percentile(99)))
end
