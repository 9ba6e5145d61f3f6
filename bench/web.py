#!/usr/bin/env python3
"""What the browser front end (BRANTEL_WEB) costs and how fast it shows.

    web.py --brantel PATH --line-source PATH [--seconds S] [--idle-seconds S]
           [--samples N] [--no-browser] [--json OUT]

At 57600 bps (an exec: host, brantel_line_source, that waits for a key and
then floods numbered lines as fast as the line takes them), one run each
of S seconds, start-up and the first 2 s of the flood not counted:

  headless         BRANTEL_FRONTEND=none, no web server
  server           the same with BRANTEL_WEB and no viewer
  1 viewer         one WebSocket viewer (tests/web/web_viewer.py)
  10 viewers       ten of them
  painter          the terminal front end on a pseudo-terminal of its own
                   (TERM=xterm-256color, 80x25) that is read as fast as it
                   is written, no web server

From /proc, the processor time of brantel (share of a core) and its
wake-ups; from the viewers, the bytes each received a second (on the wire:
WebSocket frames included) and the messages. The viewers' cost is the
viewers' run less the server's; the painter's the painter's run less the
headless one's.

Idle: a host that sends nothing, one viewer, its bytes over --idle-seconds
once the first screen has come (the goal: nothing but a keep-alive).

Latency (unless --no-browser): a headless chromium (selenium) shows the
page of a brantel whose host is `cat FIFO`; --samples times the benchmark
writes one character into the FIFO at a random moment and the page, whose
canvas is watched at the cursor's cell (putImageData wrapped, and every
animation frame), gives the time the pixels changed: drawn into the canvas,
and the first animation frame after. The page's clock is matched with
this one's by the quickest of 30 round trips.

The results are written in Google Benchmark's JSON (one run each, the
figures as counters) for report.py. It measures and reports; it judges
no figure by its exit code."""

import argparse
import fcntl
import json
import os
import pty
import random
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests", "web")]
from scale import cpu_seconds, median, wakeups, write_results  # noqa: E402
from web_viewer import Control, Viewer, urls_from  # noqa: E402

WARM = 2.0
LINE_RATE = 5760
FRAME_MS = 1000 / 60


class Program:
    """brantel 1 57600 in a folder of its own, headless or on a pseudo-terminal."""

    def __init__(self, brantel, host, web, terminal=False):
        self.folder = tempfile.mkdtemp(prefix="brantel-web-")
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRANTEL_")}
        env.update(BRANTEL_COM1="exec:" + host, BRANTEL_CONTROL=os.path.join(self.folder, "ctl"))
        if web:
            env["BRANTEL_WEB"] = "127.0.0.1:0"
        self.fd = None
        self.url = self.watch_url = None
        err = os.path.join(self.folder, "stderr")
        if terminal:
            env.update(TERM="xterm-256color", COLUMNS="80", LINES="25")
            pid, fd = pty.fork()
            if pid == 0:
                try:
                    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
                    os.chdir(self.folder)
                    os.execve(brantel, [brantel, "1", "57600"], env)
                finally:
                    os._exit(127)
            self.pid, self.fd = pid, fd
            self.drained = 0
            self.stop_draining = threading.Event()
            self.drainer = threading.Thread(target=self._drain, daemon=True)
            self.drainer.start()
        else:
            env["BRANTEL_FRONTEND"] = "none"
            self.process = subprocess.Popen([brantel, "1", "57600"], env=env, cwd=self.folder,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE if web else open(err, "w"),
                                            start_new_session=True)
            self.pid = self.process.pid
            if web:
                self.url, self.watch_url = urls_from(self.process.stderr)
        self.control = Control(os.path.join(self.folder, "ctl"))

    def _drain(self):
        while not self.stop_draining.is_set():
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if r:
                try:
                    data = os.read(self.fd, 1 << 16)
                except OSError:
                    return
                if not data:
                    return
                self.drained += len(data)

    def sample(self):
        return time.monotonic(), cpu_seconds(self.pid), wakeups(self.pid)

    def stop(self):
        self.control.close()
        try:
            os.kill(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        if self.fd is None:
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        else:
            end = time.monotonic() + 10
            while time.monotonic() < end and os.waitpid(self.pid, os.WNOHANG)[0] == 0:
                time.sleep(0.05)
            else:
                if time.monotonic() >= end:
                    os.kill(self.pid, signal.SIGKILL)
                    os.waitpid(self.pid, 0)
            self.stop_draining.set()
            self.drainer.join()
            os.close(self.fd)
        shutil.rmtree(self.folder, ignore_errors=True)


class Viewers:
    """Viewers read in a thread of their own, as fast as the server sends."""

    def __init__(self, url, n):
        self.viewers = [Viewer(url) for _ in range(n)]
        for v in self.viewers:
            v.sock.setblocking(False)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.kinds = {}
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        poller = select.poll()
        for v in self.viewers:
            poller.register(v.fileno(), select.POLLIN)
        by_fd = {v.fileno(): v for v in self.viewers}
        while not self.stopping.is_set():
            for fd, _ in poller.poll(100):
                with self.lock:
                    for text in by_fd[fd].read():
                        kind = text[6:text.find('"', 6)] if text.startswith('{"t":"') else "?"
                        self.kinds[kind] = self.kinds.get(kind, 0) + 1
                if by_fd[fd].closed:
                    poller.unregister(fd)

    def reset(self):
        with self.lock:
            for v in self.viewers:
                v.reset_counts()
            self.kinds = {}

    def counts(self):
        with self.lock:
            return [v.wire_bytes for v in self.viewers], [v.messages for v in self.viewers], dict(self.kinds)

    def close(self):
        self.stopping.set()
        self.thread.join()
        for v in self.viewers:
            v.close()


def flood_run(args, kind, viewers=0):
    """One run at 57600 bps: its counters."""
    lines = int((WARM + args.seconds + 5) * LINE_RATE / 64)
    host = f"printf READY; head -c 1 >/dev/null; exec {args.line_source} text {lines}"
    program = Program(args.brantel, host, web=kind == "web", terminal=kind == "painter")
    watchers = None
    try:
        program.control.ask(request="wait", text="READY", timeout=30000)
        if viewers:
            watchers = Viewers(program.url, viewers)
            time.sleep(0.5)
        program.control.ask(request="type", text="g")
        time.sleep(WARM)
        if watchers:
            watchers.reset()
        t0, cpu0, wake0 = program.sample()
        time.sleep(args.seconds)
        t1, cpu1, wake1 = program.sample()
        wall = t1 - t0
        counters = {"seconds": wall, "cpu_percent": (cpu1 - cpu0) / wall * 100,
                    "wakeups_per_second": (wake1 - wake0) / wall, "viewers": viewers}
        if watchers:
            wire, messages, kinds = watchers.counts()
            counters.update(bytes_per_second_per_viewer=median(wire) / wall,
                            bytes_per_second_per_viewer_max=max(wire) / wall,
                            messages_per_second_per_viewer=median(messages) / wall,
                            screens_resent=kinds.get("screen", 0))
        if kind == "painter":
            counters["terminal_bytes_per_second"] = program.drained / (time.monotonic() - t0)
        return counters
    finally:
        if watchers:
            watchers.close()
        program.stop()


def idle_run(args):
    """A silent host, one viewer: what it is sent once the first screen is there."""
    host = f"printf READY; exec {args.line_source} none"
    program = Program(args.brantel, host, web=True)
    watchers = None
    try:
        program.control.ask(request="wait", text="READY", timeout=30000)
        program.control.ask(request="quiet", ms=500, timeout=10000)
        watchers = Viewers(program.url, 1)
        time.sleep(1.0)
        watchers.reset()
        t0, cpu0, wake0 = program.sample()
        time.sleep(args.idle_seconds)
        t1, cpu1, wake1 = program.sample()
        wire, messages, kinds = watchers.counts()
        return {"seconds": t1 - t0, "bytes": wire[0], "messages": messages[0],
                "pings": kinds.get("ping", 0), "cpu_percent": (cpu1 - cpu0) / (t1 - t0) * 100,
                "wakeups_per_second": (wake1 - wake0) / (t1 - t0)}
    finally:
        if watchers:
            watchers.close()
        program.stop()


# The page's canvas watched at one cell: when putImageData changed its upper
# half (the cursor is drawn in the lower lines), and the first animation
# frame after that.
WATCH = """
(() => {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  const now = () => performance.timeOrigin + performance.now();
  const same = (a, b) => { for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false; return true; };
  const look = (ctx, w) => ctx.getImageData(w.x, w.y, w.w, w.h).data;
  window.__brantelWatch = null;
  CanvasRenderingContext2D.prototype.putImageData = function (...a) {
    put.apply(this, a);
    const w = window.__brantelWatch;
    if (w && w.drawn === null && !same(look(this, w), w.before)) w.drawn = now();
  };
  const frame = () => {
    const w = window.__brantelWatch;
    if (w && w.drawn !== null && w.shown === null) w.shown = now();
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();
"""

ARM = """
const canvas = document.getElementById('screen');
const [x, y] = canvas.dataset.cursor.split(',').map(Number);
const cw = canvas.width / 80, ch = canvas.height / Number(canvas.dataset.rows);
const w = {x: (x - 1) * cw, y: (y - 1) * ch, w: cw, h: Math.floor(ch / 2), drawn: null, shown: null};
w.before = canvas.getContext('2d').getImageData(w.x, w.y, w.w, w.h).data;
window.__brantelWatch = w;
return [x, y];
"""

WAIT = """
const done = arguments[0];
const end = performance.now() + 2000;
const check = () => {
  const w = window.__brantelWatch;
  if ((w.shown !== null) || performance.now() > end) { done([w.drawn, w.shown]); return; }
  setTimeout(check, 2);
};
check();
"""


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1000,700", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def clock_offset(driver):
    """The page's clock (ms since the epoch) less this one's, from the quickest of 30 round trips."""
    best = None
    for _ in range(30):
        t0 = time.time() * 1000
        page = driver.execute_script("return performance.timeOrigin + performance.now()")
        t1 = time.time() * 1000
        if best is None or t1 - t0 < best[0]:
            best = (t1 - t0, page - (t0 + t1) / 2)
    return best[1], best[0]


def latency_run(args):
    folder = tempfile.mkdtemp(prefix="brantel-web-fifo-")
    fifo = os.path.join(folder, "host")
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)  # cat's open does not wait for a writer
    program = Program(args.brantel, f"exec cat {fifo}", web=True)
    driver = None
    try:
        program.control.ask(request="quiet", ms=300, timeout=10000)
        driver = browser()
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
        driver.get(program.url)
        end = time.monotonic() + 10
        while not driver.execute_script("return document.getElementById('screen').dataset.cursor !== undefined"):
            if time.monotonic() > end:
                raise RuntimeError("the page did not show the screen")
            time.sleep(0.05)
        offset, round_trip = clock_offset(driver)
        drawn, shown, missed = [], [], 0
        column = 0
        for i in range(args.samples):
            if column >= 70:
                os.write(writer, b"\r\n")
                column = 0
                time.sleep(0.1)
            driver.execute_script(ARM)
            time.sleep(random.uniform(0.02, 0.06))
            t0 = time.time() * 1000
            os.write(writer, b"M")
            column += 1
            d, s = driver.execute_async_script(WAIT)
            if d is None or s is None:
                missed += 1
                continue
            drawn.append(d - offset - t0)
            shown.append(s - offset - t0)
        drawn.sort()
        shown.sort()
        p = lambda v, q: v[min(len(v) - 1, int(q * len(v)))] if v else None
        return {"samples": len(drawn), "missed": missed, "clock_round_trip_ms": round_trip,
                "drawn_median_ms": median(drawn), "drawn_p90_ms": p(drawn, 0.9), "drawn_max_ms": p(drawn, 1),
                "shown_median_ms": median(shown), "shown_p90_ms": p(shown, 0.9), "shown_max_ms": p(shown, 1),
                "frame_interval_ms": FRAME_MS}
    finally:
        if driver:
            driver.quit()
        program.stop()
        os.close(writer)
        shutil.rmtree(folder, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", required=True)
    p.add_argument("--line-source", required=True)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--idle-seconds", type=float, default=10)
    p.add_argument("--samples", type=int, default=100)
    p.add_argument("--no-browser", action="store_true")
    p.add_argument("--json")
    args = p.parse_args()
    args.brantel, args.line_source = os.path.abspath(args.brantel), os.path.abspath(args.line_source)

    plan = [("BM_WebFlood/headless", lambda: flood_run(args, "headless")),
            ("BM_WebFlood/server", lambda: flood_run(args, "web")),
            ("BM_WebFlood/viewers:1", lambda: flood_run(args, "web", 1)),
            ("BM_WebFlood/viewers:10", lambda: flood_run(args, "web", 10)),
            ("BM_WebFlood/painter", lambda: flood_run(args, "painter")),
            ("BM_WebIdle", lambda: idle_run(args))]
    if not args.no_browser:
        plan.append(("BM_WebLatency", lambda: latency_run(args)))
    runs = []
    for name, run_one in plan:
        print(f"{name}...", file=sys.stderr)
        run = {"name": name, "run_name": name, "run_type": "iteration"}
        try:
            run.update(run_one())
        except Exception as e:  # a run that failed is reported, the others still run
            run.update(error_occurred=True, error_message=f"{type(e).__name__}: {e}")
        print(json.dumps(run), file=sys.stderr)
        runs.append(run)
    write_results(args.json, runs)


if __name__ == "__main__":
    main()
