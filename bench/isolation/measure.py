"""Times posts to one tag while long queries run on others; prints the table rows.

measure.py PORT REPEAT RING
"""
import http.client
import json
import statistics
import sys
import subprocess
import threading
import time

PORT = int(sys.argv[1])
REPEAT = int(sys.argv[2])
RING = int(sys.argv[3])
TAGS = [f"BENCH-CLIENT-SITE{t:02d}-PROBE-HOST-TO-REMOTE-SERVER" for t in range(25)]
PROBE_TAG = "BENCH-CLIENT-ISOLATION-PROBE"
RATE = 400.0
PROBE_BODY = ('{"tag":"' + PROBE_TAG + '","event":"stats","timestamp":"2026-08-15T10:00:00.000000000Z",'
              '"uptime_ms":%d,"sent":%d,"received":%d,"lost":0,"duplicated":0,"reordered":0,"too_high":0,'
              '"too_low":0,"rtt_min_ns":227447,"rtt_avg_ns":306330,"rtt_max_ns":490655,"rtt_p50_ns":295000,'
              '"rtt_p90_ns":358000,"rtt_p95_ns":401000,"rtt_p99_ns":462000,"icmp_host_unreachable":0,'
              '"icmp_network_unreachable":0,"icmp_port_unreachable":0,"send_error":0,"recv_error":0}')


def connection():
    return http.client.HTTPConnection("127.0.0.1", PORT, timeout=600)


class Prober(threading.Thread):
    """Posts to PROBE_TAG RATE times a second; keeps (start time, latency) of each post."""

    def __init__(self):
        super().__init__(daemon=True)
        self.samples = []
        self.stop = threading.Event()
        self.n = 0

    def run(self):
        conn = connection()
        t0 = time.perf_counter()
        i = 0
        while not self.stop.is_set():
            due = t0 + i / RATE
            now = time.perf_counter()
            if due > now:
                time.sleep(due - now)
            self.n += 1
            body = PROBE_BODY % (1000 + self.n, self.n, self.n)
            began = time.perf_counter()
            conn.request("POST", "/api/v1/collect", body, {"Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            self.samples.append((began, time.perf_counter() - began, r.status))
            i += 1
            # Behind schedule (a long stall): start again from now rather than burst.
            if t0 + i / RATE < time.perf_counter() - 0.05:
                t0, i = time.perf_counter(), 0

    def window(self, a, b):
        return [s for s in self.samples if a <= s[0] <= b]


def get(path):
    """GET path with curl, the answer dropped as it arrives; returns (seconds, bytes, status). A
    process of its own per call, so that calls made at once are read at once (Python threads
    decoding chunked answers would take turns)."""
    out = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total} %{size_download} %{http_code}",
         f"http://127.0.0.1:{PORT}{path}"],
        check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1]), int(out[2])


def dump(t):
    return get(f"/api/v1/dump?type=client&tag={TAGS[t]}")


def concurrently(calls):
    results = [None] * len(calls)

    def one(i):
        results[i] = calls[i]()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(calls))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return results


LOADS = [
    ("nothing (baseline)", lambda run: [(time.sleep(3) or 3.0, 0, 200)]),
    ("dump of one full tag", lambda run: [dump(run % 25)]),
    ("overview of the 25 tags", lambda run: [get(f"/api/v1/overview?type=client&samples={RING}")]),
    ("episodes over the 25 tags, limit 1,000,000",
     lambda run: [get(f"/api/v1/episodes?type=client&tag_contains=BENCH-CLIENT-SITE&samples={RING}"
                      "&field=lost&min_delta=1&limit=1000000")]),
    ("four dumps of four tags at once", lambda run: concurrently([lambda t=t: dump((4 * run + t) % 25) for t in range(4)])),
]


def ms(v):
    return f"{v * 1000:.2f}"


def main():
    prober = Prober()
    prober.start()
    time.sleep(1.0)
    print("| while this runs | its time (s) | answer | posts to the other tag: n, p50 / p99 / max (ms) |")
    print("|---|---|---|---|")
    for name, load in LOADS:
        for run in range(REPEAT):
            time.sleep(0.5)
            a = time.perf_counter()
            results = load(run)
            b = time.perf_counter()
            lat = sorted(s[1] for s in prober.window(a, b))
            bad = sum(1 for s in prober.window(a, b) if s[2] != 202)
            times = " / ".join(f"{r[0]:.2f}" for r in results)
            answer = " / ".join(f"{r[2]} {r[1] / 1e6:.1f} MB" for r in results)
            if lat:
                p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
                posts = f"{len(lat)}, {ms(statistics.median(lat))} / {ms(p99)} / {ms(lat[-1])}"
            else:
                posts = "none"
            if bad:
                posts += f" ({bad} not 202)"
            print(f"| {name} | {times} | {answer} | {posts} |", flush=True)
    prober.stop.set()
    prober.join()


main()
