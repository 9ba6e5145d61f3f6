#!/usr/bin/env python3
"""Many headless sessions on one machine: N brantel processes with no
terminal (BRANTEL_FRONTEND=none), each on an exec: line of its own whose
host (brantel_line_source) floods numbered 64-byte lines.

    scale.py --brantel PATH --line-source PATH [--sessions 10,100,1000]
             [--seconds S] [--free-sessions 1,2,4,8] [--free-lines N]
             [--json OUT]

At 57600 bps, for each N: the sessions start, each host waits for a key
so that start-up is not counted, then all flood at once; over S seconds
of the flood, from /proc, the processor time of the brantel processes
and, apart, of their hosts, the memory (the sum of RSS and of PSS, which
counts a shared page once, and per session), and the wake-ups (voluntary
context switches). Once every host has sent its last line, every screen
is read through the control socket and its 24 rows compared with the last
24 lines sent. Before each N the machine's limits are checked (pseudo-
terminals, open files, processes, memory); an N beyond one is not run and
the limit is named.

With BRANTEL_PACE=free, for each N up to the machine's cores: every
session's host writes --free-lines lines as fast as its line takes them;
the host bytes each session takes per second of its processor time, and
the bytes of all of them per second of real time.

The results are written in Google Benchmark's JSON (one run per N, its
figures as counters) for report.py. It measures and reports; it judges
no figure by its exit code."""

import argparse
import json
import os
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

LINE_BYTES = 64  # brantel_line_source's lines, CR LF included
LINE_RATE = 5760  # 57600 bps, ten bits a character
SCREEN_ROWS = 24  # the host's rows; the 25th is the status line
TICK = os.sysconf("SC_CLK_TCK")


def line_text(number):
    return f"L{number:06d} The quick brown fox jumps over the lazy dog 0123456789"


# What /proc counts for a process, summed over its threads.

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def status_fields(pid, names):
    out = {}
    for line in read(f"/proc/{pid}/status").splitlines():
        key, _, rest = line.partition(":")
        if key in names:
            out[key] = int(rest.split()[0])
    return out


def cpu_seconds(pid):
    total, any_task = 0.0, False
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for task in tasks:
        text = read(f"/proc/{pid}/task/{task}/schedstat").split()
        if text:
            total += int(text[0]) / 1e9
            any_task = True
    if any_task:
        return total
    stat = read(f"/proc/{pid}/stat")
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / TICK if len(fields) > 12 else 0.0


def wakeups(pid):
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        for line in read(f"/proc/{pid}/task/{task}/status").splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                total += int(line.split()[1])
    return total


def pss_kb(pid):
    for line in read(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


def children_by_parent():
    """Every process's children, from one pass over /proc."""
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        stat = read(f"/proc/{name}/stat")
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            kids.setdefault(int(fields[1]), []).append(int(name))
    return kids


def descendants(pid, kids):
    out, todo = [], list(kids.get(pid, []))
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def sample(pids):
    """CPU seconds and wake-ups summed over pids, at one moment."""
    now = time.monotonic()
    return {"wall": now, "cpu": sum(cpu_seconds(p) for p in pids), "wakeups": sum(wakeups(p) for p in pids)}


def write_results(path, runs, context=None):
    """The runs as brantel_bench writes its results, for bench/report.py: to path, or standard output."""
    result = {"context": context or {}, "benchmarks": runs}
    if path:
        with open(path, "w") as f:
            json.dump(result, f, indent=1)
    else:
        json.dump(result, sys.stdout, indent=1)


def median(values):
    v = sorted(values)
    if not v:
        return 0
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2


# The machine's limits, as sessions.

def limits(per_session_kb):
    """How many more sessions each limit allows: one pseudo-terminal each
    (the exec: line), one open file here (the control connection) and a few
    there, two processes (brantel and its host), and its memory."""
    pty_max = int(read("/proc/sys/kernel/pty/max") or 0)
    pty_used = int(read("/proc/sys/kernel/pty/nr") or 0)
    files_soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    procs_soft, _ = resource.getrlimit(resource.RLIMIT_NPROC)
    mem_kb = 0
    for line in read("/proc/meminfo").splitlines():
        if line.startswith("MemAvailable:"):
            mem_kb = int(line.split()[1])
    user_procs = 0
    for name in os.listdir("/proc"):
        try:
            user_procs += name.isdigit() and os.stat(f"/proc/{name}").st_uid == os.getuid()
        except OSError:
            pass  # gone since
    return {
        "pseudo-terminals (/proc/sys/kernel/pty/max)": pty_max - pty_used,
        "open files (RLIMIT_NOFILE of the benchmark)": files_soft - 64,
        "processes (RLIMIT_NPROC, two a session)": (procs_soft - user_procs) // 2
        if procs_soft != resource.RLIM_INFINITY else 1 << 30,
        "memory (MemAvailable, at the PSS a session and its host took)": mem_kb // max(per_session_kb, 1),
    }


# The sessions.

class Session:
    def __init__(self, brantel, host, directory, index, free, line=None):
        """On an exec: line to host, or on the line named (a BRANTEL_COM1 value)."""
        self.socket_path = os.path.join(directory, f"s{index}.sock")
        env = dict(os.environ, BRANTEL_FRONTEND="none", BRANTEL_CONTROL=self.socket_path,
                   BRANTEL_COM1=line or "exec:" + host)
        if free:
            env["BRANTEL_PACE"] = "free"
        else:
            env.pop("BRANTEL_PACE", None)
        self.process = subprocess.Popen([brantel, "1", "57600"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True, cwd=directory)
        self.conn, self.buffer = None, b""

    def connect(self):
        if self.conn is None:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(self.socket_path)
                self.conn = s
            except OSError:
                s.close()
        return self.conn is not None

    def send(self, request):
        self.conn.sendall((json.dumps(request) + "\n").encode())

    def reply(self):
        """A whole reply line if one has come, else None (reads what is there)."""
        if b"\n" not in self.buffer:
            data = self.conn.recv(1 << 16)
            if not data:
                raise ConnectionError("control socket closed")
            self.buffer += data
        if b"\n" not in self.buffer:
            return None
        line, _, self.buffer = self.buffer.partition(b"\n")
        return json.loads(line)

    def stop(self):
        if self.conn:
            self.conn.close()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)


def ask_all(sessions, request, timeout):
    """Sends request to every session and gathers the replies (None for a
    session that gave none within timeout seconds)."""
    for s in sessions:
        s.send(request)
    replies = {}
    waiting = {s.conn.fileno(): s for s in sessions}
    poller = select.poll()  # select() takes no descriptor past 1023
    for fd in waiting:
        poller.register(fd, select.POLLIN)
    end = time.monotonic() + timeout
    while waiting and time.monotonic() < end:
        for fd, _ in poller.poll(max(0, int((end - time.monotonic()) * 1000))):
            if fd not in waiting:
                continue
            s = waiting[fd]
            try:
                r = s.reply()
            except (ConnectionError, OSError, ValueError):
                r, replies[s] = None, None
            if r is not None or s in replies:
                replies[s] = r
                del waiting[fd]
                poller.unregister(fd)
    return [replies.get(s) for s in sessions]


def start(args, n, lines, free, directory, sessions):
    """Starts n sessions into sessions (which the caller stops whatever
    happens); an error, or None once every host is ready."""
    # The host shows READY, waits for a key, then floods.
    host = f"printf READY; head -c 1 >/dev/null; exec {args.line_source} text {lines}"
    for i in range(n):
        sessions.append(Session(args.brantel, host, directory, i, free))
    end = time.monotonic() + 60 + n * 0.1
    while time.monotonic() < end:
        if all(s.connect() for s in sessions):
            break
        if any(s.process.poll() is not None for s in sessions):
            break
        time.sleep(0.05)
    up = [s for s in sessions if s.conn]
    if len(up) < n:
        return f"{n - len(up)} of {n} sessions did not start"
    replies = ask_all(sessions, {"request": "wait", "text": "READY", "timeout": 30000}, 40 + n * 0.05)
    if any(r is None or r.get("timedOut") is not False for r in replies):
        return "a host did not start"
    return None


def stop(sessions):
    for s in sessions:
        s.stop()
    end = time.monotonic() + 10
    for s in sessions:
        try:
            s.process.wait(max(0.1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            s.process.kill()
            s.process.wait()


def screen_right(reply, last):
    rows = ((reply or {}).get("screen") or {}).get("rows") or []
    if len(rows) < SCREEN_ROWS:
        return False
    return all(rows[i].rstrip() == line_text(last - SCREEN_ROWS + 1 + i) for i in range(SCREEN_ROWS))


def run(args, n, lines, free, counters, measure):
    """Starts n sessions whose hosts send `lines` lines once typed to,
    measures them (measure(sessions, counters) gives an error or None, once
    every host has sent its last line), then reads every screen."""
    directory = tempfile.mkdtemp(prefix="brantel-scale-")
    sessions = []
    try:
        t0 = time.monotonic()
        error = start(args, n, lines, free, directory, sessions)
        counters["start_seconds"] = time.monotonic() - t0
        error = error or measure(sessions, counters)
        if error:
            return counters, error
        replies = ask_all(sessions, {"request": "screen"}, 30 + n * 0.05)
        right = sum(1 for r in replies if screen_right(r, lines))
        counters["screens_right"] = right
        counters["all_right"] = 1 if right == n else 0
        return counters, None
    finally:
        stop(sessions)
        shutil.rmtree(directory, ignore_errors=True)


def run_line(args, n):
    """N sessions at 57600 bps: a run's counters, or an error."""
    warm, seconds = 2.0, args.seconds
    lines = int((warm + seconds + 3) * LINE_RATE / LINE_BYTES)

    def measure(sessions, counters):
        programs = [s.process.pid for s in sessions]
        ask_all(sessions, {"request": "type", "text": "g"}, 30)
        time.sleep(warm)
        kids = children_by_parent()
        hosts = [h for p in programs for h in descendants(p, kids)]
        before, hosts_before = sample(programs), sample(hosts)
        time.sleep(seconds)
        after, hosts_after = sample(programs), sample(hosts)
        wall = after["wall"] - before["wall"]
        rss = [status_fields(p, ("VmRSS", "VmHWM")) for p in programs]
        pss = [pss_kb(p) for p in programs]
        counters.update({
            "brantel_cpu_percent": (after["cpu"] - before["cpu"]) / wall * 100,
            "hosts_cpu_percent": (hosts_after["cpu"] - hosts_before["cpu"]) / (hosts_after["wall"] - hosts_before["wall"]) * 100,
            "wakeups_per_second": (after["wakeups"] - before["wakeups"]) / wall,
            "hosts_wakeups_per_second": (hosts_after["wakeups"] - hosts_before["wakeups"]) / wall,
            "rss_sum_kb": sum(r.get("VmRSS", 0) for r in rss),
            "rss_median_kb": median([r.get("VmRSS", 0) for r in rss]),
            "peak_rss_max_kb": max(r.get("VmHWM", 0) for r in rss),
            "pss_sum_kb": sum(pss),
            "pss_median_kb": median(pss),
            "hosts_rss_sum_kb": sum(status_fields(h, ("VmRSS",)).get("VmRSS", 0) for h in hosts),
            "hosts_pss_sum_kb": sum(pss_kb(h) for h in hosts),
            "hosts": len(hosts),
        })
        counters["cpu_percent_per_session"] = counters["brantel_cpu_percent"] / n
        counters["wakeups_per_second_per_session"] = counters["wakeups_per_second"] / n
        left = (lines * LINE_BYTES) / LINE_RATE - warm - seconds
        ask_all(sessions, {"request": "wait", "text": line_text(lines)[:7], "timeout": int((left + 30) * 1000)},
                left + 40 + n * 0.05)
        return None

    return run(args, n, lines, False, {"sessions": n, "seconds": seconds, "lines_sent": lines}, measure)


def run_free(args, n):
    """N free-paced sessions, each sending --free-lines lines."""
    lines = args.free_lines

    def measure(sessions, counters):
        programs = [s.process.pid for s in sessions]
        before = [sample([p]) for p in programs]
        ask_all(sessions, {"request": "type", "text": "g"}, 30)
        replies = ask_all(sessions, {"request": "wait", "text": line_text(lines)[:7], "timeout": 600000}, 660)
        after = [sample([p]) for p in programs]
        if any(r is None or r.get("timedOut") is not False for r in replies):
            return "a last line did not arrive"
        per_cpu = [lines * LINE_BYTES / max(a["cpu"] - b["cpu"], 1e-9) for a, b in zip(after, before)]
        wall = max(a["wall"] for a in after) - min(b["wall"] for b in before)
        counters.update({
            "bytes_per_cpu_second_median": median(per_cpu),
            "bytes_per_cpu_second_min": min(per_cpu),
            "bytes_per_wall_second_all": n * lines * LINE_BYTES / wall,
            "bytes_per_wall_second_per_session": lines * LINE_BYTES / wall,
            "cpu_percent": sum(a["cpu"] - b["cpu"] for a, b in zip(after, before)) / wall * 100,
            "wall_seconds": wall,
        })
        return None

    return run(args, n, lines, True, {"sessions": n, "lines_per_session": lines}, measure)


def guarded(run_one, args, n):
    """A run's counters and error, an exception being one."""
    try:
        return run_one(args, n)
    except (OSError, ValueError) as e:
        return {"sessions": n}, f"{type(e).__name__}: {e}"


def numbers(text):
    return [int(x) for x in text.split(",") if x.strip()] if text else []


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", required=True)
    p.add_argument("--line-source", required=True)
    p.add_argument("--sessions", default="10,100,1000")
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--free-sessions", default="")
    p.add_argument("--free-lines", type=int, default=100000)
    p.add_argument("--json")
    args = p.parse_args()
    args.brantel, args.line_source = os.path.abspath(args.brantel), os.path.abspath(args.line_source)
    # One control connection a session, and the child's pipes while it starts.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    runs = []
    per_session_kb = 4096
    for n in numbers(args.sessions):
        room = limits(per_session_kb)
        stopped_by = [name for name, most in room.items() if most < n]
        run = {"name": f"BM_Scale/{n}", "run_name": f"BM_Scale/{n}", "run_type": "iteration", "sessions": n}
        if stopped_by:
            run.update(error_occurred=True, error_message="stopped by " + ", ".join(stopped_by))
            run["limits"] = room
            runs.append(run)
            print(f"{n} sessions: not run, {run['error_message']} ({room})", file=sys.stderr)
            continue
        print(f"{n} sessions at 57600 bps for {args.seconds:g} s...", file=sys.stderr)
        counters, error = guarded(run_line, args, n)
        run.update(counters)
        if error:
            run.update(error_occurred=True, error_message=error)
        else:
            per_session_kb = max(1, int(counters["pss_median_kb"] + counters["hosts_pss_sum_kb"] / n))
        run["limits"] = limits(per_session_kb)
        runs.append(run)
        print(json.dumps({k: v for k, v in run.items() if k != "limits"}), file=sys.stderr)
    for n in numbers(args.free_sessions):
        print(f"{n} free-paced sessions, {args.free_lines} lines each...", file=sys.stderr)
        run = {"name": f"BM_ScaleFree/{n}", "run_name": f"BM_ScaleFree/{n}", "run_type": "iteration"}
        counters, error = guarded(run_free, args, n)
        run.update(counters)
        if error:
            run.update(error_occurred=True, error_message=error)
        runs.append(run)
        print(json.dumps(run), file=sys.stderr)
    # What would stop the next step, at the memory the last run took.
    room = limits(per_session_kb)
    write_results(args.json, runs, {"limits": room})


if __name__ == "__main__":
    main()
