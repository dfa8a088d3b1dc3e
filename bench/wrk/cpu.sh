#!/usr/bin/env bash
# Server CPU per request: the server pinned to the first half of the processors, wrk to the
# other half, GET /health and then POST /api/v1/collect (25 client tags), one load at a time.
# Prints req/s, p50, p99 and the server's CPU time (user + system, /proc/PID/stat) per
# completed request of each, and the collect/health rate ratio. The last column is the time the
# host took from this virtual machine during the load (steal, in clock ticks, from /proc/stat): in
# a row with steal, the tail latency may be the host's stalls rather than the server's.
#   bench/wrk/cpu.sh [KESTRUM_BIN] [SECONDS] [THREADS]
# SERVER_CPUS (a taskset list) pins the server elsewhere, e.g. SERVER_CPUS=0 for one processor.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
secs="${2:-10}"
threads="${3:-4}"
port="${PORT:-3992}"
cpus=$(nproc)
half=$((cpus / 2 > 0 ? cpus / 2 : 1))
server_cpus="${SERVER_CPUS:-0-$((half - 1))}"
wrk_cpus="$half-$((cpus - 1))"
[ "$cpus" -gt 1 ] || wrk_cpus=0

source "$here/lib.sh"
bench_start "$bin" "$port" "$(bench_config "$port")" taskset -c "$server_cpus"
hz=$(getconf CLK_TCK)

# utime + stime in ticks; fields counted after the "(comm)" field, which may hold spaces.
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
steal_ticks() { awk '$1 == "cpu" {print $9}' /proc/stat; }

# load NAME SCRIPT URL: one wrk run; prints its row and keeps req/s in rate_NAME.
load() {
  local name="$1" script="$2" url="$3" before after stolen out="$work/$1.txt"
  stolen=$(steal_ticks)
  before=$(cpu_ticks)
  taskset -c "$wrk_cpus" wrk -t"$threads" -c64 -d"${secs}s" --latency -s "$script" "$url" >"$out"
  after=$(cpu_ticks)
  stolen=$(($(steal_ticks) - stolen))
  local requests rate p50 p99
  requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$out")
  rate=$(sed -n 's/^Requests\/sec: *//p' "$out")
  p50=$(awk '$1 == "50%" {print $2}' "$out")
  p99=$(awk '$1 == "99%" {print $2}' "$out")
  errors=$(grep -E "Non-2xx|Socket errors" "$out" | tr -s ' ' | paste -sd' ' - || true)
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$rate" "$p50" "$p99" \
    "$(python3 -c "print(f'{($after - $before) / $hz * 1e6 / $requests:.1f}')")" "${errors:-}" "$stolen"
  printf -v "rate_$name" '%s' "$rate"
}

echo "server on processors $server_cpus, wrk -t$threads -c64 on $wrk_cpus, ${secs}s each"
echo "| load | req/s | p50 | p99 | server CPU µs/request | errors | host steal (ticks) |"
echo "|---|---|---|---|---|---|---|"
load health "$here/health.lua" "$base/health"
load collect "$here/collect.lua" "$base"
echo "collect / health: $(python3 -c "print(f'{$rate_collect / $rate_health:.2f}')")"
