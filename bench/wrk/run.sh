#!/usr/bin/env bash
# Load run of the REST path: ingest on 25 client tags while GET /api/v1/latest and GET /health
# run at the same time against the same server. Prints req/s and latency of each, and the
# resident memory the stored records added.
#   bench/wrk/run.sh [KESTRUM_BIN] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
secs="${2:-20}"
port="${PORT:-3990}"
source "$here/lib.sh"
bench_start "$bin" "$port" "$(bench_config "$port")"

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
rss_before=$(rss_kb)

wrk -t2 -c32 -d"${secs}s" --latency -s "$here/collect.lua" "$base" >"$work/collect.txt" &
w1=$!
sleep 1  # let the tags exist before they are read
wrk -t1 -c8 -d"$((secs - 1))s" --latency -s "$here/latest.lua" "$base" >"$work/latest.txt" &
w2=$!
wrk -t1 -c8 -d"$((secs - 1))s" --latency -s "$here/health.lua" "$base/health" >"$work/health.txt" &
w3=$!
wait $w1 $w2 $w3

rss_after=$(rss_kb)
held=0
for i in $(seq -w 0 24); do
  tag="BENCH-CLIENT-SITE$i-PROBE-HOST-TO-REMOTE-SERVER"
  c=$(curl -s "$base/api/v1/status?tag=$tag&type=client" | sed -n 's/.*"metadata":{[^}]*"count":\([0-9]*\).*/\1/p')
  held=$((held + ${c:-0}))
done

for f in collect latest health; do
  echo "== $f"
  grep -E "Requests/sec|Latency  |50%|99%|requests," "$work/$f.txt"
done
echo "== memory"
echo "records held: $held"
echo "resident before: ${rss_before} kB, after: ${rss_after} kB"
if [ "$held" -gt 0 ]; then
  echo "resident bytes per stored record: $(( (rss_after - rss_before) * 1024 / held ))"
fi
