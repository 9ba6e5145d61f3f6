#!/usr/bin/env python3
"""What the control socket costs: a headless BRANTEL (BRANTEL_FRONTEND=none)
and a real socket.

    control.py --brantel PATH --demo-host PATH --line-source PATH
               [--requests N] [--idle-seconds S] [--flood-seconds S]
               [--subscribers N] [--json OUT]

On the demo host's order form, once it is painted and the line is still:
N `screen` requests and N `fields` requests, one at a time, each timed
from its first byte sent to its reply's last byte received (median and
99th percentile). Then the wake-ups of the idle terminal (voluntary
context switches, from /proc) over S seconds with nothing pending, and
over S seconds more with a `wait ready` pending on a second connection,
one that holds (stable) longer than the measurement, so that only a wait
that polls would wake the terminal.

Then a terminal at 57600 bps on a host that floods numbered lines: its
processor time over S seconds with no subscriber, and over S seconds with
N subscribers, every one reading every event; the lines shown in each
window say that it kept the line's pace. A flood takes no time to settle,
so it gives the subscribers no events: the same again with four lines a
second, each led by a bell (as many as the terminal sounds, 200 ms each),
and every subscriber hears a tone for each.

The results are written in Google Benchmark's JSON (one run, its figures
as counters) for report.py. It measures and reports; it judges no figure
by its exit code."""

import argparse
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from scale import LINE_BYTES, LINE_RATE, cpu_seconds, wakeups, write_results


class Client:
    """One connection to the control socket, a request at a time."""

    def __init__(self, path, timeout=60):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # A blocking connect waits while the listener's queue is full (many
        # subscribers calling at once); one with a timeout would fail.
        self.sock.connect(path)
        self.sock.settimeout(timeout)
        self.buffer = b""

    def send(self, request):
        self.sock.sendall((json.dumps(request) + "\n").encode())

    def line(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(1 << 20)
            if not data:
                raise ConnectionError("control socket closed")
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def ask(self, request):
        self.send(request)
        return json.loads(self.line())

    def timed(self, request):
        """The round trip in ms, and the reply's line (not parsed)."""
        data = (json.dumps(request) + "\n").encode()
        start = time.perf_counter()
        self.sock.sendall(data)
        line = self.line()
        return (time.perf_counter() - start) * 1000, line

    def close(self):
        self.sock.close()


class Terminal:
    """A headless brantel on an exec: host, with a control socket."""

    def __init__(self, brantel, host, args=(), env=None):
        self.directory = tempfile.mkdtemp(prefix="brantel-control-bench-")
        self.socket_path = os.path.join(self.directory, "brantel.sock")
        environment = dict(os.environ, BRANTEL_FRONTEND="none", BRANTEL_CONTROL=self.socket_path,
                           BRANTEL_COM1="exec:" + host, BRANTEL_LPT1="/dev/null", **(env or {}))
        environment.pop("BRANTEL_PACE", None)
        self.process = subprocess.Popen([brantel, *args], env=environment, cwd=self.directory,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        end = time.monotonic() + 30
        while True:
            try:
                self.client = Client(self.socket_path)
                break
            except OSError:
                if time.monotonic() > end or self.process.poll() is not None:
                    self.stop()
                    raise RuntimeError("brantel did not start")
                time.sleep(0.02)

    def sample(self):
        pid = self.process.pid
        return {"wall": time.monotonic(), "cpu": cpu_seconds(pid), "wakeups": wakeups(pid)}

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))] if v else None


def require(reply, what):
    if not reply.get("ok") or reply.get("timedOut"):
        raise RuntimeError(f"{what}: {json.dumps(reply)[:300]}")
    return reply


def round_trips(t, requests, counters):
    c = t.client
    require(c.ask({"request": "wait", "text": "ORDER ENTRY", "timeout": 20000}), "the demo's form")
    require(c.ask({"request": "quiet", "ms": 500, "timeout": 20000}), "the form painted")
    fields = require(c.ask({"request": "fields"}), "fields")
    counters["form_fields"] = len(fields["fields"])
    for name in ("screen", "fields"):
        for _ in range(20):  # warm: the first requests fault in what they use
            c.timed({"request": name})
        times, size = [], 0
        for _ in range(requests):
            ms, line = c.timed({"request": name})
            times.append(ms)
            size = len(line)
        require(json.loads(line), name)
        counters[f"{name}_median_ms"] = percentile(times, 50)
        counters[f"{name}_p99_ms"] = percentile(times, 99)
        counters[f"{name}_max_ms"] = max(times)
        counters[f"{name}_reply_bytes"] = size
    counters["requests"] = requests


def idle_wakeups(t, seconds, counters):
    """Wake-ups with nothing pending, then with a `wait ready` pending."""
    time.sleep(1)
    before = t.sample()
    time.sleep(seconds)
    between = t.sample()
    waiter = Client(t.socket_path)
    hold = int((seconds + 5) * 1000)
    waiter.send({"request": "wait", "ready": True, "stable": hold, "timeout": hold + 10000})
    time.sleep(0.2)  # the request read and the wait begun
    start = t.sample()
    time.sleep(seconds)
    after = t.sample()
    pending = not select.select([waiter.sock], [], [], 0)[0]
    waiter.close()
    counters.update({
        "idle_seconds": seconds,
        "idle_wakeups": between["wakeups"] - before["wakeups"],
        "idle_wakeups_per_second": (between["wakeups"] - before["wakeups"]) / (between["wall"] - before["wall"]),
        "ready_wait_wakeups": after["wakeups"] - start["wakeups"],
        "ready_wait_wakeups_per_second": (after["wakeups"] - start["wakeups"]) / (after["wall"] - start["wall"]),
        "ready_wait_pending": 1 if pending else 0,
        "idle_cpu_percent": (between["cpu"] - before["cpu"]) / (between["wall"] - before["wall"]) * 100,
        "ready_wait_cpu_percent": (after["cpu"] - start["cpu"]) / (after["wall"] - start["wall"]) * 100,
    })


class Subscribers:
    """N connections subscribed to every event, drained by one thread."""

    def __init__(self, path, n):
        self.clients = [Client(path) for _ in range(n)]
        for c in self.clients:
            c.send({"request": "subscribe"})
        self.events = self.missed = 0
        self.stopping = False
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        poller = select.poll()
        by_fd = {c.sock.fileno(): c for c in self.clients}
        for fd in by_fd:
            poller.register(fd, select.POLLIN)
        while not self.stopping:
            for fd, _ in poller.poll(100):
                data = by_fd[fd].sock.recv(1 << 16)
                if not data:
                    poller.unregister(fd)
                    continue
                self.events += data.count(b'"event"')
                self.missed += data.count(b'"missed"')

    def stop(self):
        self.stopping = True
        self.thread.join()
        for c in self.clients:
            c.close()


def last_line_shown(t):
    rows = require(t.client.ask({"request": "screen"}), "screen")["screen"]["rows"]
    numbers = [int(m.group(1)) for r in rows for m in [re.match(r"L(\d{6}) ", r)] if m]
    return max(numbers, default=0)


BELLS_PER_SECOND = 4  # each bell sounds 200 ms: as many as the terminal sounds


def flood(args, counters, kind, prefix):
    """The line source's kind: "text" at the line's rate, or "bells", each
    line led by a BEL (so that subscribers hear tones), four a second. Its
    figures are named from prefix."""
    seconds, warm = args.flood_seconds, 2.0
    line_bytes = LINE_BYTES + (kind == "bells")
    rate = LINE_RATE if kind == "text" else BELLS_PER_SECOND * line_bytes
    lines = int((3 * warm + 2 * seconds + 5) * rate / line_bytes)
    paced = "" if kind == "text" else f" {rate}"
    host = f"printf READY; head -c 1 >/dev/null; exec {args.line_source} {kind} {lines}{paced}"
    t = Terminal(args.brantel, host, ("1", "57600"))
    try:
        require(t.client.ask({"request": "wait", "text": "READY", "timeout": 20000}), "the flooding host")
        t.client.ask({"request": "type", "text": "g"})
        time.sleep(warm)

        def window(label):
            first, before = last_line_shown(t), t.sample()
            time.sleep(seconds)
            after, last = t.sample(), last_line_shown(t)
            wall = after["wall"] - before["wall"]
            counters[f"{prefix}_{label}_cpu_percent"] = (after["cpu"] - before["cpu"]) / wall * 100
            counters[f"{prefix}_{label}_wakeups_per_second"] = (after["wakeups"] - before["wakeups"]) / wall
            counters[f"{prefix}_{label}_lines_per_second"] = (last - first) / wall

        window("alone")
        subscribers = Subscribers(t.socket_path, args.subscribers)
        try:
            time.sleep(warm)
            events = subscribers.events
            window("subscribed")
            counters[f"{prefix}_events_per_subscriber_per_second"] = \
                (subscribers.events - events) / args.subscribers / seconds
            counters[f"{prefix}_missed_notices"] = subscribers.missed
        finally:
            subscribers.stop()
        counters[f"{prefix}_cost_percent"] = \
            counters[f"{prefix}_subscribed_cpu_percent"] - counters[f"{prefix}_alone_cpu_percent"]
    finally:
        t.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", required=True)
    p.add_argument("--demo-host", required=True)
    p.add_argument("--line-source", required=True)
    p.add_argument("--requests", type=int, default=1000)
    p.add_argument("--idle-seconds", type=float, default=5)
    p.add_argument("--flood-seconds", type=float, default=10)
    p.add_argument("--subscribers", type=int, default=100)
    p.add_argument("--json")
    args = p.parse_args()
    args.brantel, args.line_source = os.path.abspath(args.brantel), os.path.abspath(args.line_source)

    run = {"name": "BM_Control", "run_name": "BM_Control", "run_type": "iteration"}
    try:
        print(f"The demo's form: {args.requests} screen and fields requests, then {args.idle_seconds:g} s idle "
              "twice...", file=sys.stderr)
        t = Terminal(args.brantel, os.path.abspath(args.demo_host))
        try:
            round_trips(t, args.requests, run)
            idle_wakeups(t, args.idle_seconds, run)
        finally:
            t.stop()
        print(f"57600 bps for {args.flood_seconds:g} s alone, then with {args.subscribers} subscribers...",
              file=sys.stderr)
        flood(args, run, "text", "flood")
        print(f"The same with a bell every line for {args.flood_seconds:g} s alone, then with {args.subscribers} "
              "subscribers...", file=sys.stderr)
        flood(args, run, "bells", "bells")
        run.update(subscribers=args.subscribers, flood_seconds=args.flood_seconds, line_lines_per_second=LINE_RATE / LINE_BYTES)
    except (OSError, RuntimeError, ValueError) as e:
        run.update(error_occurred=True, error_message=f"{type(e).__name__}: {e}")
    print(json.dumps(run), file=sys.stderr)
    write_results(args.json, [run])


if __name__ == "__main__":
    main()
