#!/usr/bin/env bash
# Server memory around one long REST episodes answer: 25 client tags filled over HTTP with RING
# records each (counter "lost" rising on every other record), then one GET /api/v1/episodes with
# limit 1,000,000 over every record, read by curl as fast as it comes. Prints the answer size and
# time, the resident memory before the call and its peak during it (VmHWM, reset through
# /proc/PID/clear_refs just before), and the server's CPU time per request of four small queries
# (overview, snapshot with limit 1, series of one tag, episodes of one tag) under wrk.
#   bench/wrk/episodes_memory.sh [KESTRUM_BIN] [RING] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
ring="${2:-138240}"
secs="${3:-5}"
port="${PORT:-4719}"
source "$here/lib.sh"
config=$(cat <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $port, "request_timeout_secs": 600},
 "storage": {"client": {"count": 25, "buffer_length": $ring}},
 "backpressure": {"retry_after_secs": 1}}
JSON
)
bench_start "$bin" "$port" "$config"

kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
newest() { curl -s "$base/api/v1/status?tag=EPISODES-SITE$(printf %02d "$1")&type=client" |
           sed -n 's/.*"max_sequence":\([0-9]*\).*/\1/p'; }

# wrk runs to its -d bound; it is ended as soon as every ring holds RING records.
start=$(date +%s)
RECORDS="$ring" wrk -t25 -c25 -d1800s -s "$here/episodes_fill.lua" "$base" >"$work/fill.txt" &
wrk_pid=$!
while true; do
  sleep 5
  full=1
  for t in $(seq 0 24); do
    n=$(newest "$t")
    if [ "${n:-0}" -lt $((ring - 1)) ]; then full=0; break; fi
  done
  [ "$full" = 1 ] && break
  [ $(( $(date +%s) - start )) -gt 1800 ] && { kill "$wrk_pid"; echo "rings not full after 1800 s" >&2; exit 1; }
done
kill "$wrk_pid" 2>/dev/null || true
wait "$wrk_pid" 2>/dev/null || true
echo "filled in $(( $(date +%s) - start ))s: 25 rings of $ring records"

query="$base/api/v1/episodes?type=client&field=lost&limit=1000000&samples=$ring"
sleep 1
rss_before=$(kb VmRSS)
echo 5 >"/proc/$pid/clear_refs"
curl -s -o "$work/episodes.json" -w 'answer %{size_download} bytes, HTTP %{http_code}, %{time_total}s\n' "$query"
peak=$(kb VmHWM)
echo "episodes returned: $(head -c 40 "$work/episodes.json")"
echo "VmRSS before ${rss_before} kB, VmHWM during ${peak} kB: +$(( (peak - rss_before) / 1024 )) MB"
rm -f "$work/episodes.json"

hz=$(getconf CLK_TCK)
# Four connections: series refuses calls beyond its permits (endpoints.series_max_calls, 4).
for target in "/api/v1/overview?type=client" "/api/v1/snapshot?tag=EPISODES-SITE03&type=client&limit=1" \
              "/api/v1/series?type=client&tag=EPISODES-SITE03&fields=lost,sent" \
              "/api/v1/episodes?type=client&tag=EPISODES-SITE03&field=lost&samples=100"; do
  before=$(cpu_ticks)
  wrk -t2 -c4 -d"${secs}s" "$base$target" >"$work/small.txt"
  after=$(cpu_ticks)
  reqs=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/small.txt")
  rate=$(sed -n 's/^Requests\/sec: *//p' "$work/small.txt")
  python3 -c "print(f'$target: {$rate:.0f} req/s, {($after - $before) / $hz / $reqs * 1e6:.1f} us CPU per request')"
  grep -h "Non-2xx" "$work/small.txt" || true
done
