#!/usr/bin/env bash
# Long lists in one series body: each body below (all under the route's default body limit) is
# posted once and timed, with the server's CPU time for it (user + system, /proc/PID/stat), then
# REPEAT times more (default 20; 0 for a build where one takes seconds); then eight of one body at
# once while GET /health is timed over and over on fresh connections.
#   40,000 distinct three-letter tags   -> 400, too many tags
#   110,000 distinct tags               -> 400, too many tags
#   110,000 distinct unknown field names -> 400, unknown field
#   70,000 follow cursors                -> 400, too many tags
# Prints one row per body, then per burst the slowest of the eight and the /health latencies,
# and the server's peak resident memory (VmHWM).
#   bench/wrk/series.sh [KESTRUM_BIN] [BURST_BODIES]
# BURST_BODIES is a comma-separated choice of tags40k,tags110k,fields110k,after70k (default all;
# "none" for no bursts).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${1:-$here/../../build/release/kestrum}"
bursts="${2:-tags40k,tags110k,fields110k,after70k}"
repeat="${REPEAT:-20}"
port="${PORT:-3996}"
source "$here/lib.sh"
bench_start "$bin" "$port" "$(bench_config "$port")"

python3 - "$port" "$pid" "$bursts" "$repeat" <<'PY'
import http.client, itertools, json, os, statistics, string, sys, threading, time

port, pid, bursts, repeat = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(","), int(sys.argv[4])
hz = os.sysconf("SC_CLK_TCK")
letters = string.ascii_letters  # 52**3 = 140,608 distinct three-letter names
names = ["".join(t) for t in itertools.islice(itertools.product(letters, repeat=3), 110_000)]

bodies = {
    "tags40k": {"type": "client", "tag": ",".join(names[:40_000]), "fields": "sent"},
    "tags110k": {"type": "client", "tag": ",".join(names), "fields": "sent"},
    "fields110k": {"type": "client", "tag": "a", "fields": ",".join(names)},
    "after70k": {"type": "client", "after": ",".join(n + ":1" for n in names[:70_000]), "fields": "sent"},
}
bodies = {k: json.dumps(v, separators=(",", ":")).encode() for k, v in bodies.items()}

def cpu_ticks():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(") ", 1)[1].split()
    return int(fields[11]) + int(fields[12])

def post(body):
    # Status, answer and seconds; status 0 when no answer came within two minutes.
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    start = time.perf_counter()
    try:
        conn.request("POST", "/api/v1/series", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        status, text = r.status, r.read()
    except OSError as e:
        status, text = 0, str(e).encode()
    took = time.perf_counter() - start
    conn.close()
    return status, text, took

# The first request of each body, then REPEAT more one after the other: their median and
# slowest, and the server's CPU per request over them (clock ticks, so over few requests coarse).
print(f"{'body':<11} {'bytes':>7} {'status':>6} {'first ms':>9} {'cpu ms':>7} "
      f"{'median ms':>9} {'max ms':>8} {'cpu ms':>7}  answer")
for name, body in bodies.items():
    before = cpu_ticks()
    status, text, first = post(body)
    first_cpu = (cpu_ticks() - before) * 1000 / hz
    row = f"{name:<11} {len(body):>7} {status:>6} {first * 1000:>9.1f} {first_cpu:>7.0f} "
    if repeat:
        before = cpu_ticks()
        took = sorted(post(body)[2] for _ in range(repeat))
        cpu_ms = (cpu_ticks() - before) * 1000 / hz / repeat
        row += f"{statistics.median(took) * 1000:>9.1f} {took[-1] * 1000:>8.1f} {cpu_ms:>7.1f} "
    else:
        row += f"{'-':>9} {'-':>8} {'-':>7} "
    print(row + f" {text[:60].decode()}")

def health_once():
    # Seconds to a fresh connection's answer; two minutes when none came.
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    start = time.perf_counter()
    try:
        conn.request("GET", "/health")
        conn.getresponse().read()
    except OSError:
        return 120.0
    finally:
        conn.close()
    return time.perf_counter() - start

# /health with nothing else to do, for comparison: 50 probes, 2 ms apart.
idle = []
for _ in range(50):
    idle.append(health_once())
    time.sleep(0.002)
idle.sort()
print(f"/health alone: n={len(idle)} median {statistics.median(idle) * 1000:.2f} ms "
      f"p99 {idle[int(len(idle) * 0.99)] * 1000:.2f} ms max {idle[-1] * 1000:.2f} ms")

for name in bursts:
    if name == "none":
        continue
    body = bodies[name]
    health_once()
    results, done = [], threading.Event()
    latencies = []

    def poll():
        # At most 5,000 probes, the first before the burst lands and the last after it ends.
        for _ in range(5000):
            latencies.append(health_once())
            if done.is_set():
                break
            time.sleep(0.002)

    poller = threading.Thread(target=poll)
    senders = [threading.Thread(target=lambda: results.append(post(body))) for _ in range(8)]
    start = time.perf_counter()
    poller.start()
    for s in senders:
        s.start()
    for s in senders:
        s.join()
    wall = time.perf_counter() - start
    done.set()
    poller.join()
    statuses = sorted({r[0] for r in results})
    slowest = max(r[2] for r in results)
    lat = sorted(latencies)
    print(f"8 x {name}: wall {wall * 1000:.0f} ms, slowest {slowest * 1000:.0f} ms, statuses {statuses}; "
          f"/health n={len(lat)} median {statistics.median(lat) * 1000:.2f} ms "
          f"p99 {lat[int(len(lat) * 0.99)] * 1000:.2f} ms max {lat[-1] * 1000:.2f} ms")

with open(f"/proc/{pid}/status") as f:
    print(next(line for line in f if line.startswith("VmHWM")).replace("\t", " ").strip())
PY
