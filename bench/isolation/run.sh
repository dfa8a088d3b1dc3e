#!/usr/bin/env bash
# Tag isolation: how much one tag's long command holds up inserts to another tag, and how long
# commands on different tags share the processors. Starts the server pinned to SERVER_CPUS,
# fills 25 client tags with FILL records each (wrk, from the other processors), then while a
# 26th tag takes 400 timed posts a second runs, one after the other: nothing, a dump of one
# full tag, the overview of the 25 tags and the episodes query over them (both over whole rings:
# samples = ring length; episodes of `lost`, limit 1,000,000), each once and back to back for 3 s,
# and four dumps of four tags at once. Prints one table row per run. First, with the server idle,
# it prints how late a process that only sleeps wakes on each server processor (wake.py): the
# machine's own stalls, which no server can do better than.
# A busy host: for each value of HOG_NICE the whole measurement runs once more with another
# program on the server's processors, one busy loop pinned to each at that nice value ("none":
# no loop, a quiet host), on the same filled rings.
#   bench/isolation/run.sh [KESTRUM_BIN]
# Environment: RING (ring length, default 691200), FILL (records per tag, default RING: full),
# REPEAT (runs of each load, default 3), SERVER_CPUS (default 0-3), LOAD_CPUS (default 4-7),
# PORT (default 3993), HOG_NICE (default "none"; e.g. "none 19 0"), TIMEOUT (the server's
# request_timeout_secs, default 300).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
ring="${RING:-691200}"
fill="${FILL:-$ring}"
repeat="${REPEAT:-3}"
port="${PORT:-3993}"
server_cpus="${SERVER_CPUS:-0-3}"
load_cpus="${LOAD_CPUS:-4-7}"
hog_nice="${HOG_NICE:-none}"
timeout="${TIMEOUT:-300}"

source "$here/../wrk/lib.sh"
config=$(cat <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $port, "request_timeout_secs": $timeout},
 "storage": {"client": {"count": 26, "buffer_length": $ring}},
 "backpressure": {"retry_after_secs": 1}}
JSON
)
bench_start "$bin" "$port" "$config" taskset -c "$server_cpus"
python3 "$here/wake.py" "$server_cpus" 10

# The records held by the tag of index $1.
held() {
  curl -s "$base/api/v1/status?type=client&tag=BENCH-CLIENT-SITE$1-PROBE-HOST-TO-REMOTE-SERVER" |
    sed -n 's/.*"count":\([0-9]*\).*/\1/p'
}
start=$(date +%s)
taskset -c "$load_cpus" wrk -t4 -c64 -d3600s -s "$here/fill.lua" "$base" >"$work/fill.txt" &
filler=$!
# The tags are posted to in turn: the last one is the least filled.
until [ "$(held 24 || echo 0)" -ge "$fill" ] 2>/dev/null; do sleep 1; done
kill "$filler"
wait "$filler" 2>/dev/null || true
echo "server on processors $server_cpus, load on $load_cpus; 25 tags filled with $fill records each" \
  "(ring $ring) in $(($(date +%s) - start)) s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The server's processors, one a line.
processors() {
  python3 -c 'import sys
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    print(*range(int(a), int(b or a) + 1), sep="\n")' "$server_cpus"
}
hogs=()
stop_hogs() {
  if [ ${#hogs[@]} -gt 0 ]; then kill "${hogs[@]}" 2>/dev/null || true; fi
  hogs=()
}
trap 'stop_hogs; if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
for nice in $hog_nice; do
  if [ "$nice" = none ]; then
    echo "quiet host: nothing else on the server's processors"
  else
    for cpu in $(processors); do
      taskset -c "$cpu" nice -n "$nice" sh -c 'while :; do :; done' &
      hogs+=($!)
    done
    sleep 1
    echo "busy host: a busy loop at nice $nice on each of processors $server_cpus"
  fi
  taskset -c "$load_cpus" python3 "$here/measure.py" "$port" "$repeat" "$ring"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  stop_hogs
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); server VmHWM: $(awk '/VmHWM/ {print $2, $3}' /proc/$pid/status)"
