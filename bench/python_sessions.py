#!/usr/bin/env python3
"""Sessions driven by the Python package (python/brantel) on the demo host.

    python_sessions.py --brantel PATH --demo-host PATH [--starts N]
                       [--sessions 100] --json OUT

Start-up: --starts times, one after another, a brantel.Session on the demo
host from the call until the form is there (its welcome message shown and
the cursor in its first field), with BRANTEL_PACE=free and at line pace
(9600 bps); and until the control socket first answered.

Orders: a brantel.Pool of --sessions sessions at line pace, each entering
an order of its own at once (threads, one a session) by the fields'
labels and printing its receipt; then every receipt checked. Over the
orders, from /proc, the processor time of the brantel processes and, apart,
of their hosts and of this driver, and the wake-ups; the RSS and PSS of a
session (median) with the form on the screen.

The results are written in Google Benchmark's JSON for report.py. It
measures and reports; it judges no figure by its exit code."""

import argparse
import json
import os
import resource
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE.parent / "python"), str(HERE.parent / "python" / "tests")]

import brantel  # noqa: E402
from orders import DEMO, check_receipt, enter_order  # noqa: E402
from scale import children_by_parent, descendants, median, pss_kb, sample, status_fields  # noqa: E402

WELCOME = "Fill in the order."
FIRST_FIELD = (4, 17)


def to_form(pace):
    """Seconds from the call to the socket's first answer and to the form, one session."""
    t = time.monotonic()
    with brantel.Session(line=DEMO, pace=pace, journal=False) as s:
        answered = time.monotonic() - t
        s.wait_text(WELCOME, timeout=30)
        s.wait_cursor(*FIRST_FIELD, timeout=30)
        return answered, time.monotonic() - t


def run_starts(n):
    counters = {}
    for pace in ("free", "line"):
        times = [to_form(pace) for _ in range(n)]
        counters[f"form_ms_{pace}_median"] = median([f for _, f in times]) * 1000
        counters[f"form_ms_{pace}_max"] = max(f for _, f in times) * 1000
        counters[f"socket_ms_{pace}_median"] = median([a for a, _ in times]) * 1000
    counters["starts"] = n
    return counters


def run_orders(n):
    t = time.monotonic()
    with brantel.Pool(n, line=DEMO) as pool:
        started = time.monotonic() - t
        pids = [s.process.pid for s in pool.sessions]
        for s in list(pool.sessions):
            s.wait_text(WELCOME, timeout=60)
        kids = children_by_parent()  # the hosts have started by now
        hosts = [h for p in pids for h in descendants(p, kids)]
        rss = [status_fields(p, {"VmRSS"}).get("VmRSS", 0) for p in pids]
        pss = [pss_kb(p) for p in pids]
        # The driver's threads end before the last sample: the process's clock keeps their time.
        before, hosts_before, driver_before = sample(pids), sample(hosts), time.process_time()
        right = []
        lock = threading.Lock()

        def one(k):
            with pool.session(timeout=120) as s:
                enter_order(s, k)
                try:
                    check_receipt(s, k)
                    ok = True
                except AssertionError as e:
                    print(e, file=sys.stderr)
                    ok = False
                with lock:
                    right.append(ok)

        with ThreadPoolExecutor(n) as workers:
            list(workers.map(one, range(n)))
        after, hosts_after, driver_after = sample(pids), sample(hosts), time.process_time()
    wall = after["wall"] - before["wall"]
    share = lambda a, b: 100 * (b["cpu"] - a["cpu"]) / wall
    return {
        "sessions": n, "pool_start_seconds": started, "orders_seconds": wall,
        "receipts_right": sum(right),
        "brantel_cpu_percent": share(before, after), "hosts_cpu_percent": share(hosts_before, hosts_after),
        "driver_cpu_percent": 100 * (driver_after - driver_before) / wall,
        "wakeups_per_second_per_session": (after["wakeups"] - before["wakeups"]) / wall / n,
        "rss_median_kb": median(rss), "pss_median_kb": median(pss),
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", required=True)
    p.add_argument("--demo-host", required=True)
    p.add_argument("--starts", type=int, default=20)
    p.add_argument("--sessions", type=int, default=100)
    p.add_argument("--json", required=True)
    args = p.parse_args()
    os.environ["BRANTEL_BIN"] = os.path.abspath(args.brantel)
    os.environ["PATH"] = os.path.dirname(os.path.abspath(args.demo_host)) + os.pathsep + os.environ["PATH"]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    runs = []
    for name, work, arg in (("BM_PythonStart", run_starts, args.starts), ("BM_PythonOrders", run_orders, args.sessions)):
        print(f"{name}/{arg}...", file=sys.stderr)
        run = {"name": f"{name}/{arg}", "run_name": f"{name}/{arg}", "run_type": "iteration"}
        try:
            run.update(work(arg))
        except (OSError, brantel.BrantelError) as e:
            run.update(error_occurred=True, error_message=f"{type(e).__name__}: {str(e).splitlines()[0]}")
        runs.append(run)
        print(json.dumps(run), file=sys.stderr)
    with open(args.json, "w") as f:
        json.dump({"context": {}, "benchmarks": runs}, f, indent=1)


if __name__ == "__main__":
    main()
