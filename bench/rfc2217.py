#!/usr/bin/env python3
"""One headless session at 57600 bps on an rfc2217: line through ser2net,
against the same session on an exec: line.

    rfc2217.py --brantel PATH --line-source PATH [--seconds S] [--runs N] [--json OUT]

The host is brantel_line_source flooding numbered 64-byte lines. On the
exec: line it runs on BRANTEL's own pseudo-terminal; on the rfc2217: line
it writes to the master of a pseudo-terminal whose slave ser2net serves
(`accepter: telnet(rfc2217),tcp,...`, `connector: serialdev,...,57600n81,local`)
on loopback. Each run waits for the host's READY, types a key that starts
the flood, lets it run 2 s, then takes the processor time of brantel (and,
apart, of ser2net) over S seconds from /proc; once the last line has come,
the screen is read through the control socket and its 24 rows compared
with the last 24 lines sent. Written in Google Benchmark's JSON for
report.py; it measures and reports, and judges no figure by its exit code."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scale  # noqa: E402  (the session, the /proc readings and the screen check)

WARM = 2.0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ser2net_program():
    for p in ("/usr/sbin/ser2net", "/usr/bin/ser2net", shutil.which("ser2net") or ""):
        if p and os.access(p, os.X_OK):
            return p
    return None


class FarPort:
    """A pseudo-terminal served by ser2net, the host on its master."""

    def __init__(self, directory, host_command):
        self.master, self.slave = os.openpty()
        self.port = free_port()
        path = os.ttyname(self.slave)
        self.ser2net = subprocess.Popen(
            [ser2net_program(), "-n", "-u", "-P", os.path.join(directory, "ser2net.pid"),
             "-Y", "connection: &bench",
             "-Y", f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}",
             "-Y", f"  connector: serialdev,{path},57600n81,local"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        self.host = subprocess.Popen(["/bin/sh", "-c", host_command], stdin=self.master, stdout=self.master,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        end = time.monotonic() + 10
        while time.monotonic() < end:  # listening: a probe that ser2net takes and drops
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.5).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.2)

    def stop(self):
        for p in (self.host, self.ser2net):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        os.close(self.master)
        os.close(self.slave)


def run(args, kind):
    seconds = args.seconds
    lines = int((WARM + seconds + 3) * scale.LINE_RATE / scale.LINE_BYTES)
    host = f"printf READY; head -c 1 >/dev/null; exec {args.line_source} text {lines}"
    directory = tempfile.mkdtemp(prefix="brantel-rfc2217-")
    far, sessions = None, []
    counters = {"seconds": seconds, "lines_sent": lines}
    try:
        if kind == "rfc2217":
            far = FarPort(directory, host)
            line = f"rfc2217:127.0.0.1:{far.port}"
        else:
            line = None
        session = scale.Session(args.brantel, host, directory, 0, False, line)
        sessions.append(session)
        end = time.monotonic() + 30
        while not session.connect() and time.monotonic() < end:
            time.sleep(0.05)
        if not session.conn:
            return counters, "brantel did not start"
        r = scale.ask_all(sessions, {"request": "wait", "text": "READY", "timeout": 20000}, 30)[0]
        if not r or r.get("timedOut") is not False:
            return counters, "the host did not start"
        scale.ask_all(sessions, {"request": "type", "text": "g"}, 30)
        time.sleep(WARM)
        pids = [session.process.pid]
        others = [far.ser2net.pid] if far else []
        before, before_others = scale.sample(pids), scale.sample(others)
        time.sleep(seconds)
        after, after_others = scale.sample(pids), scale.sample(others)
        wall = after["wall"] - before["wall"]
        counters["brantel_cpu_percent"] = (after["cpu"] - before["cpu"]) / wall * 100
        counters["wakeups_per_second"] = (after["wakeups"] - before["wakeups"]) / wall
        if far:
            counters["ser2net_cpu_percent"] = (after_others["cpu"] - before_others["cpu"]) / wall * 100
        left = lines * scale.LINE_BYTES / scale.LINE_RATE - WARM - seconds
        r = scale.ask_all(sessions, {"request": "wait", "text": scale.line_text(lines)[:7],
                                     "timeout": int((left + 20) * 1000)}, left + 30)[0]
        screen = scale.ask_all(sessions, {"request": "screen"}, 30)[0]
        counters["screen_right"] = 1 if scale.screen_right(screen, lines) else 0
        return counters, None
    finally:
        scale.stop(sessions)
        if far:
            far.stop()
        shutil.rmtree(directory, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", required=True)
    p.add_argument("--line-source", required=True)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--json")
    args = p.parse_args()
    args.brantel, args.line_source = os.path.abspath(args.brantel), os.path.abspath(args.line_source)
    if not ser2net_program():
        print("ser2net is not installed (scripts/setup installs it)", file=sys.stderr)
        return 1
    runs, cpu = [], {"exec": [], "rfc2217": []}
    for i in range(args.runs):
        for kind in ("exec", "rfc2217"):  # interleaved, so that the machine's load falls on both
            counters, error = run(args, kind)
            entry = {"name": f"BM_Line57600/{kind}", "run_name": f"BM_Line57600/{kind}",
                     "run_type": "iteration", "repetition_index": i, **counters}
            if error:
                entry.update(error_occurred=True, error_message=error)
            else:
                cpu[kind].append(counters["brantel_cpu_percent"])
            runs.append(entry)
            print(f"{kind}: " + (error or ", ".join(f"{k} {v:.3g}" if isinstance(v, float) else f"{k} {v}"
                                                    for k, v in counters.items())), file=sys.stderr)
    if cpu["exec"] and cpu["rfc2217"]:
        ratio = scale.median(cpu["rfc2217"]) / max(scale.median(cpu["exec"]), 1e-9)
        print(f"brantel's CPU on rfc2217: through ser2net / on exec: (medians): {ratio:.2f}", file=sys.stderr)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"context": {"executable": "bench/rfc2217.py"}, "benchmarks": runs}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
