"""The machine's own stalls, with no server work involved: on each given processor a process sleeps
2.5 ms again and again and notes how late it wakes. On a virtual machine whose host is shared, a
processor can be taken away for milliseconds; this tells those stalls from the server's.

wake.py CPU_LIST SECONDS   (CPU_LIST as taskset takes it: 0-3 or 0,2)
"""
import multiprocessing
import os
import sys
import time


def cpus(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out.extend(range(int(a), int(b or a) + 1))
    return out


def sleeper(cpu, seconds, results):
    os.sched_setaffinity(0, {cpu})
    late = []
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        a = time.perf_counter()
        time.sleep(0.0025)
        late.append(time.perf_counter() - a - 0.0025)
    late.sort()
    results.put((cpu, late[len(late) // 2], late[int(len(late) * 0.99)], late[-1]))


def main():
    chosen, seconds = cpus(sys.argv[1]), float(sys.argv[2])
    results = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=sleeper, args=(c, seconds, results)) for c in chosen]
    for p in procs:
        p.start()
    rows = sorted(results.get() for _ in procs)
    for p in procs:
        p.join()
    print("the machine's own wake-up lateness, server idle, per processor (p50 / p99 / max ms): " +
          "; ".join(f"{c}: {a * 1e3:.2f} / {b * 1e3:.2f} / {m * 1e3:.2f}" for c, a, b, m in rows))


main()
