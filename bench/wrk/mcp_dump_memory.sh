#!/usr/bin/env bash
# Peak resident memory of the server around MCP dump_tag calls of one full default ring (691,200
# client records): fills the tag with wrk (wrk/collect.lua with COLLECT_TAG), then for one call and for
# CONCURRENT calls at once over Streamable HTTP (POST /mcp), and for one call over the legacy SSE
# transport, resets the peak (/proc/PID/clear_refs) and reports how far VmHWM rose above the
# VmRSS before the call, with the reply's size and the wall time.
#   bench/wrk/mcp_dump_memory.sh [KESTRUM_BIN] [CONCURRENT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
concurrent="${2:-8}"
port="${PORT:-3994}"
mcp_port=$((port + 1))
ring=691200
tag=BENCH-DUMP-TAG
source "$here/lib.sh"
config=$(cat <<JSON
{"network": {"listen_address": "127.0.0.1", "port": $port, "request_timeout_secs": 600},
 "storage": {"client": {"count": 1}},
 "mcp": {"enabled": true, "listen_address": "127.0.0.1", "port": $mcp_port},
 "backpressure": {"retry_after_secs": 1}}
JSON
)
bench_start "$bin" "$port" "$config"
mcp="http://127.0.0.1:$mcp_port"

held() {
  local count
  count=$(curl -s "$base/api/v1/status?tag=$tag&type=client" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
  echo "${count:-0}"
}
for _ in $(seq 60); do
  [ "$(held)" -ge "$ring" ] && break
  COLLECT_TAG="$tag" wrk -t2 -c32 -d5s -s "$here/collect.lua" "$base" >/dev/null
done
[ "$(held)" -ge "$ring" ] || { echo "the ring did not fill: $(held) records" >&2; exit 1; }

kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
mb() { echo "scale=1; $1 / 1024" | bc; }
call='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"dump_tag","arguments":{"tag":"'$tag'","type":"client"}}}'
streamable() {
  curl -s -o /dev/null -w '%{size_download}\n' "$mcp/mcp" -H 'Content-Type: application/json' \
    -H 'Accept: application/json, text/event-stream' -H 'MCP-Protocol-Version: 2025-06-18' --data "$call"
}
# Opens a session, posts the call to it and reads the stream until the reply's event has ended.
sse() {
  python3 - "$mcp" "$call" <<'PY'
import http.client, sys, urllib.parse
base, call = urllib.parse.urlparse(sys.argv[1]), sys.argv[2]
stream = http.client.HTTPConnection(base.hostname, base.port)
stream.request("GET", "/mcp/sse")
res = stream.getresponse()
assert res.readline() == b"event: endpoint\n"
path = res.readline().decode().strip()[len("data: "):]
res.readline()
post = http.client.HTTPConnection(base.hostname, base.port)
post.request("POST", path, call, {"Content-Type": "application/json"})
assert post.getresponse().status == 200
# The event's one long data line is read a mebibyte at a time; the empty line ends it.
size, line_ended = 0, False
while True:
    piece = res.readline(1 << 20)
    assert piece, "the stream ended early"
    size += len(piece)
    if piece == b"\n" and line_ended:
        break
    line_ended = piece.endswith(b"\n")
print(size)
PY
}

measure() {
  local label="$1"
  shift
  echo 5 >"/proc/$pid/clear_refs"
  local before cpu0 t0 sizes
  before=$(kb VmRSS)
  cpu0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  t0=$(date +%s.%N)
  sizes=$("$@")
  local secs cpu
  secs=$(echo "$(date +%s.%N) - $t0" | bc)
  cpu=$(echo "scale=2; ($(awk '{print $14 + $15}' "/proc/$pid/stat") - $cpu0) / $(getconf CLK_TCK)" | bc)
  echo "$label: reply bytes $(echo "$sizes" | paste -sd' ' -); VmRSS before $(mb "$before") MB," \
    "peak $(mb "$(kb VmHWM)") MB, peak rise $(mb $(($(kb VmHWM) - before))) MB; ${secs}s wall, ${cpu}s server CPU"
}
many() {
  local i
  for i in $(seq "$concurrent"); do streamable >"$work/size.$i" & done
  wait
  cat "$work"/size.*
}

echo "$(held) records held; VmRSS $(mb "$(kb VmRSS)") MB"
measure "one dump_tag, Streamable HTTP" streamable
measure "$concurrent dump_tag at once, Streamable HTTP" many
measure "one dump_tag, legacy SSE" sse
