"""Times posts to one tag while long queries run on others; prints the table rows.

measure.py PORT REPEAT RING
"""
import http.client
import multiprocessing
import os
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
# One of the full tags, posted to while its own folds run: its posts wait, in order, behind them.
FOLDED_TAG = TAGS[0]
FOLDED_RATE = 50.0
PROBE_BODY = ('{"tag":"%s","event":"stats","timestamp":"2026-08-15T10:00:00.000000000Z",'
              '"uptime_ms":%d,"sent":%d,"received":%d,"lost":0,"duplicated":0,"reordered":0,"too_high":0,'
              '"too_low":0,"rtt_min_ns":227447,"rtt_avg_ns":306330,"rtt_max_ns":490655,"rtt_p50_ns":295000,'
              '"rtt_p90_ns":358000,"rtt_p95_ns":401000,"rtt_p99_ns":462000,"icmp_host_unreachable":0,'
              '"icmp_network_unreachable":0,"icmp_port_unreachable":0,"send_error":0,"recv_error":0}')


def connection():
    return http.client.HTTPConnection("127.0.0.1", PORT, timeout=600)


class Prober(multiprocessing.Process):
    """Posts to `tag` `rate` times a second from a process and processor of its own, and keeps
    (start time, latency, status, lateness of its own wake-up) of each post. Its own process: in this one, the threads that wait
    for curl would hold the interpreter lock across the prober's posts and add their waits to its
    latencies. perf_counter reads the system's monotonic clock, so the windows compare across the
    two processes."""

    def __init__(self, cpu, tag=PROBE_TAG, rate=RATE, uptime=1000):
        super().__init__(daemon=True)
        self.cpu = cpu
        self.tag = tag
        self.rate = rate
        self.uptime = uptime
        self.parent_end, self.child_end = multiprocessing.Pipe()

    def run(self):
        os.sched_setaffinity(0, {self.cpu})
        samples = []
        conn = connection()
        t0 = time.perf_counter()
        i = n = 0
        while not self.child_end.poll():
            due = t0 + i / self.rate
            now = time.perf_counter()
            slept = due > now
            if slept:
                time.sleep(due - now)
            n += 1
            body = PROBE_BODY % (self.tag, self.uptime + n, n, n)
            began = time.perf_counter()
            conn.request("POST", "/api/v1/collect", body, {"Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            # How late this process woke from its sleep: no server work is involved, so a long one
            # is the machine's own stall (its processors shared with other guests or processes).
            late = began - due if slept else 0.0
            samples.append((began, time.perf_counter() - began, r.status, late))
            i += 1
            # Behind schedule (a long stall): start again from now rather than burst.
            if t0 + i / self.rate < time.perf_counter() - 0.05:
                t0, i = time.perf_counter(), 0
        self.child_end.send(samples)

    def finish(self):
        """Stops the posts; returns every sample."""
        self.parent_end.send(None)
        samples = self.parent_end.recv()
        self.join()
        return samples


def window(samples, a, b):
    return [s for s in samples if a <= s[0] <= b]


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


def back_to_back(call, seconds=3.0):
    """call() again and again for about `seconds`, so that the posts' p99 is taken over a window
    of a thousand posts or more rather than the one or two a single short query spans."""
    results = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        results.append(call())
    return results


def overview():
    # The 25 full tags, not the probed one: a tag in the overview has its inserts wait, in order,
    # for its own fold.
    return get(f"/api/v1/overview?type=client&tag_contains=BENCH-CLIENT-SITE&samples={RING}")


def episodes():
    return get(f"/api/v1/episodes?type=client&tag_contains=BENCH-CLIENT-SITE&samples={RING}"
               "&field=lost&min_delta=1&limit=1000000")


LOADS = [
    ("nothing (baseline)", lambda run: [(time.sleep(3) or 3.0, 0, 200)]),
    ("dump of one full tag", lambda run: [dump(run % 25)]),
    ("overview of the 25 tags", lambda run: [overview()]),
    ("overview of the 25 tags, back to back for 3 s", lambda run: back_to_back(overview)),
    ("episodes over the 25 tags, limit 1,000,000", lambda run: [episodes()]),
    ("episodes over the 25 tags, back to back for 3 s", lambda run: back_to_back(episodes)),
    ("four dumps of four tags at once", lambda run: concurrently([lambda t=t: dump((4 * run + t) % 25) for t in range(4)])),
]


def ms(v):
    return f"{v * 1000:.2f}"


def main():
    cpus = sorted(os.sched_getaffinity(0))
    prober = Prober(cpus[0])
    # Its records continue the full tag's uptimes well past the fill's (which stay below 10^10).
    folded = Prober(cpus[1 % len(cpus)], FOLDED_TAG, FOLDED_RATE, 10**12 + int(time.time() * 1000) % 10**9)
    prober.start()
    folded.start()
    if len(cpus) > 2:
        os.sched_setaffinity(0, set(cpus[2:]))  # curl and this process keep off the probers' processors
    time.sleep(1.0)
    runs = []
    for name, load in LOADS:
        for run in range(REPEAT):
            time.sleep(0.5)
            a = time.perf_counter()
            results = load(run)
            runs.append((name, a, time.perf_counter(), results))
    samples = prober.finish()
    folded_samples = folded.finish()
    print("| while this runs | its time (s) | answer | posts to the other tag: n, p50 / p99 / max (ms) "
          "| the prober's own wake-up: p99 / max lateness (ms) | posts to a folded tag: n, max (ms) |")
    print("|---|---|---|---|---|---|")
    for name, a, b, results in runs:
        lat = sorted(s[1] for s in window(samples, a, b))
        late = sorted(s[3] for s in window(samples, a, b))
        bad = sum(1 for s in window(samples, a, b) if s[2] != 202)
        if len(results) > 4:
            each = sorted(r[0] for r in results)
            times = f"{len(results)} calls, each {each[0]:.2f}-{each[-1]:.2f}"
            answer = " / ".join(sorted({f"{r[2]} {r[1] / 1e6:.1f} MB" for r in results}))
        else:
            times = " / ".join(f"{r[0]:.2f}" for r in results)
            answer = " / ".join(f"{r[2]} {r[1] / 1e6:.1f} MB" for r in results)
        if lat:
            p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
            posts = f"{len(lat)}, {ms(statistics.median(lat))} / {ms(p99)} / {ms(lat[-1])}"
            machine = f"{ms(late[min(len(late) - 1, int(len(late) * 0.99))])} / {ms(late[-1])}"
        else:
            posts = machine = "none"
        if bad:
            posts += f" ({bad} not 202)"
        own = sorted(s[1] for s in window(folded_samples, a, b))
        own_posts = f"{len(own)}, {ms(own[-1])}" if own else "none"
        own_bad = sum(1 for s in window(folded_samples, a, b) if s[2] != 202)
        if own_bad:
            own_posts += f" ({own_bad} not 202)"
        print(f"| {name} | {times} | {answer} | {posts} | {machine} | {own_posts} |", flush=True)


main()
