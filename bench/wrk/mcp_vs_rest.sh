#!/usr/bin/env bash
# The newest record of one tag read over REST (GET /api/v1/latest) and over MCP (tools/call of
# get_latest on POST /mcp) from the same server, one load at a time, in alternating rounds.
# Prints req/s and latency percentiles of each round.
#   bench/wrk/mcp_vs_rest.sh [KESTRUM_BIN] [SECONDS] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
secs="${2:-8}"
rounds="${3:-2}"
port="${PORT:-3990}"
mcp_port=$((port + 1))
source "$here/lib.sh"
config=$(cat <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $port, "request_timeout_secs": 10},
 "mcp": {"enabled": true, "listen_address": "127.0.0.1", "port": $mcp_port},
 "backpressure": {"retry_after_secs": 1}}
JSON
)
bench_start "$bin" "$port" "$config"
mcp="http://127.0.0.1:$mcp_port/mcp"

# Ten records of the tag; both loads read the newest one (a 600-byte record).
for i in $(seq 0 9); do
  curl -sf -o /dev/null -H 'Content-Type: application/json' "$base/api/v1/collect" --data \
    "{\"tag\":\"BENCH-MCP-TAG\",\"event\":\"stats\",\"timestamp\":\"2026-08-15T09:52:0$i.075463044Z\",
      \"uptime_ms\":$((154182085 + i)),\"sent\":$((38875668 + i)),\"received\":38875666,\"lost\":2,
      \"duplicated\":0,\"reordered\":0,\"too_high\":0,\"too_low\":0,\"rtt_min_ns\":227447,
      \"rtt_avg_ns\":306330,\"rtt_max_ns\":490655,\"rtt_p50_ns\":295000,\"rtt_p90_ns\":358000,
      \"rtt_p95_ns\":401000,\"rtt_p99_ns\":462000,\"icmp_host_unreachable\":0,
      \"icmp_network_unreachable\":0,\"icmp_port_unreachable\":0,\"send_error\":0,\"recv_error\":0}"
done
# Both answers must be successes before anything is timed.
curl -sf "$base/api/v1/latest?tag=BENCH-MCP-TAG&type=client" | grep -q '"sequence":9'
curl -sf "$mcp" -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
  -H 'MCP-Protocol-Version: 2025-06-18' \
  --data '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_latest","arguments":{"tag":"BENCH-MCP-TAG","type":"client"}}}' \
  | grep -q '"isError":false'

summary() { grep -E "Requests/sec|^ +50%|^ +99%|Non-2xx|Socket errors" "$1" | tr -s ' ' | paste -sd' ' -; }
for r in $(seq "$rounds"); do
  wrk -t2 -c16 -d"${secs}s" --latency "$base/api/v1/latest?tag=BENCH-MCP-TAG&type=client" >"$work/rest.txt"
  echo "round $r REST GET /api/v1/latest: $(summary "$work/rest.txt")"
  wrk -t2 -c16 -d"${secs}s" --latency -s "$here/mcp_latest.lua" "$mcp" >"$work/mcp.txt"
  echo "round $r MCP  tools/call get_latest: $(summary "$work/mcp.txt")"
done
