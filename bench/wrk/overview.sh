#!/usr/bin/env bash
# Overview under load: 25 live client tags holding 64 records each (default ring sizes), then
# GET /api/v1/overview?type=client and GET /health, one load after the other against the same
# server. Prints req/s and latency of each and the overview's share of the /health rate.
#   bench/wrk/overview.sh [KESTRUM_BIN] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
secs="${2:-10}"
port="${PORT:-3991}"
source "$here/lib.sh"
bench_start "$bin" "$port" "$(bench_config "$port")"

python3 - "$port" <<'PY'
import http.client, json, sys
conn = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]))
for n in range(64):
    for t in range(25):
        record = {"tag": f"BENCH-CLIENT-SITE{t:02d}-PROBE-HOST-TO-REMOTE-SERVER", "event": "stats",
                  "timestamp": f"2026-08-15T10:{n // 60:02d}:{n % 60:02d}.000000000Z", "uptime_ms": 1000 + n * 1000,
                  "sent": 100 * n, "received": 100 * n - n // 3, "lost": n // 3, "duplicated": 0, "reordered": 0,
                  "too_high": 0, "too_low": 0, "rtt_min_ns": 227447, "rtt_avg_ns": 306330, "rtt_max_ns": 490655,
                  "rtt_p50_ns": 295000, "rtt_p90_ns": 358000, "rtt_p95_ns": 401000, "rtt_p99_ns": 462000 + n,
                  "icmp_host_unreachable": 0, "icmp_network_unreachable": 0, "icmp_port_unreachable": 0,
                  "send_error": 0, "recv_error": 0}
        conn.request("POST", "/api/v1/collect", json.dumps(record), {"Content-Type": "application/json"})
        r = conn.getresponse()
        r.read()
        assert r.status == 202, r.status
PY
rows=$(curl -s "$base/api/v1/overview?type=client" | sed -n 's/^{"count":\([0-9]*\).*/\1/p')
echo "overview rows: $rows"

wrk -t2 -c16 -d"${secs}s" --latency -s "$here/overview.lua" "$base" >"$work/overview.txt"
wrk -t2 -c16 -d"${secs}s" --latency -s "$here/health.lua" "$base/health" >"$work/health.txt"
for f in overview health; do
  echo "== $f"
  grep -E "Requests/sec|Latency  |50%|99%|requests," "$work/$f.txt"
done
o=$(sed -n 's/^Requests\/sec: *//p' "$work/overview.txt")
h=$(sed -n 's/^Requests\/sec: *//p' "$work/health.txt")
echo "overview / health: $(python3 -c "print(f'{$o / $h:.2f}')")"
