#!/usr/bin/env bash
# CPU per request of short fleet and snapshot answers, two builds side by side: both servers run
# at once with 25 client tags of RING records each (filled by wrk/episodes_fill.lua), and every
# query is run against one, then the other, ROUNDS times, so that the machine's load falls on
# both alike. Prints, per query and build, req/s and the server's CPU time per request (utime +
# stime from /proc/PID/stat over the run, divided by wrk's request count).
#   bench/wrk/small_answers_cpu.sh BIN_A BIN_B [RING] [SECONDS] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bins=("$1" "$2")
ring="${3:-2000}"
secs="${4:-3}"
rounds="${5:-3}"
ports=("${PORT_A:-4721}" "${PORT_B:-4722}")
work="$(mktemp -d)"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

for i in 0 1; do
  port=${ports[$i]}
  cat >"$work/config$i.json" <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $port, "request_timeout_secs": 10},
 "storage": {"client": {"count": 25, "buffer_length": $ring}},
 "backpressure": {"retry_after_secs": 1}}
JSON
  KESTRUM_LOG=warn "${bins[$i]}" --config "$work/config$i.json" >"$work/server$i.log" 2>&1 &
  pids+=($!)
done
for i in 0 1; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:${ports[$i]}/health" >/dev/null && break; sleep 0.1; done
  curl -sf "http://127.0.0.1:${ports[$i]}/health" >/dev/null || { cat "$work/server$i.log" >&2; exit 1; }
  # Each wrk thread stops after RING answers; one second per thousand records is ample.
  RECORDS="$ring" wrk -t25 -c25 -d"$(( ring / 1000 + 5 ))s" -s "$here/episodes_fill.lua" \
    "http://127.0.0.1:${ports[$i]}" >/dev/null
done

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Four connections: series refuses calls beyond its permits (endpoints.series_max_calls, 4).
for target in "/api/v1/overview?type=client" "/api/v1/snapshot?tag=EPISODES-SITE03&type=client&limit=1" \
              "/api/v1/series?type=client&tag=EPISODES-SITE03&fields=lost,sent" \
              "/api/v1/episodes?type=client&tag=EPISODES-SITE03&field=lost&samples=100"; do
  echo "== $target"
  for r in $(seq "$rounds"); do
    for i in 0 1; do
      before=$(ticks "${pids[$i]}")
      wrk -t2 -c4 -d"${secs}s" "http://127.0.0.1:${ports[$i]}$target" >"$work/small.txt"
      after=$(ticks "${pids[$i]}")
      reqs=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/small.txt")
      rate=$(sed -n 's/^Requests\/sec: *//p' "$work/small.txt")
      bad=$(sed -n 's/^ *Non-2xx or 3xx responses: *//p' "$work/small.txt")
      python3 -c "print(f'round $r ${bins[$i]}: {$rate:.0f} req/s, {($after - $before) / $hz / $reqs * 1e6:.1f} us CPU per request${bad:+, $bad non-2xx}')"
    done
  done
done
