#!/usr/bin/env python3
"""What reaches the program when the user's terminal stops reading.

Runs brantel on a pseudo-terminal held here (TERM=xterm-256color, 80x25),
COM1 an exec: host that honours XON/XOFF (`stty ixon -ixany`) and writes a
file at once at 57600 bps, and stops reading the terminal for a few seconds
at a time while the host writes, as a stopped tmux server or a slow ssh
link does. A control socket drives the program. Two modes:

  text   1,000,000 bytes of numbered text lines, captured to a file (Alt-C);
         13 stops of 5 s spread over the run. The capture is compared with
         what the host sent, line by line: bytes lost, lines missing and
         lines garbled.
  forms  32 pages of a form (protected labels, unprotected values, each
         addressed); 4 stops of 5 s, 2 s apart, over the 10 to 20 s the host
         writes, the first 1 to 4 s in by the run's number. Rows 1..24 of the screen are compared with the last page's:
         rows wrong.

A run lasts from the host's first byte to the screen's last change. It
measures and reports; no figure fails it. Standard library only.

  bench/stalled_terminal.py [--mode text|forms] [--runs N] [--jobs N]
                            [--stops N] [--stop-seconds S] [NAME=]BINARY...

Each BINARY (optionally labelled NAME=) runs --runs times, at most --jobs
runs at once; one table of the runs is printed at the end. --json FILE
writes the runs as JSON as well.
"""

import argparse
import concurrent.futures
import fcntl
import json
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ESC = "\x1b"
TEXT_SIZE = 1_000_000
TEXT_LINE = 64  # bytes a line, CR LF included: 15,625 lines
FORM_PAGES = 32
FORM_COLUMNS = (1, 27, 53)


# ---------------------------------------------------------------- the data


def text_file():
    """1,000,000 bytes of printable lines, each numbered, ending CR LF."""
    lines = []
    filler = "".join(chr(33 + i % 94) for i in range(200))
    for n in range(TEXT_SIZE // TEXT_LINE):
        head = "%07d " % n
        body = filler[n % 94:n % 94 + TEXT_LINE - 2 - len(head)]
        lines.append(head + body + "\r\n")
    data = "".join(lines).encode("ascii")
    assert len(data) == TEXT_SIZE
    return data


def form_goto(row, col):
    return ESC + "=" + chr(row + 31) + chr(col + 31)


def form_label(row, cell):
    return "R%02dC%d " % (row, cell)


def form_value(page, row, cell):
    return "P%02d-%03d" % (page, (page * 7 + row * 3 + cell) % 1000)


def form_pages():
    """Pages of a form as a host paints them: every page clears the screen
    and fills its 24 rows with three cells a row, each a protected label and
    an unprotected value, addressed and with its own attributes."""
    s = []
    for page in range(1, FORM_PAGES + 1):
        s.append(ESC + "+")
        for row in range(1, 25):
            for cell in range(3):
                s.append(form_goto(row, FORM_COLUMNS[cell]))
                s.append(ESC + "'" + ESC + "1" + form_label(row, cell))
                s.append(ESC + "&" + ESC + "2" + form_value(page, row, cell))
    return "".join(s).encode("ascii")


def form_expected_row(row):
    text = ""
    for cell in range(3):
        text = text.ljust(FORM_COLUMNS[cell] - 1)
        text += form_label(row, cell) + form_value(FORM_PAGES, row, cell)
    return text


# ------------------------------------------------------------ comparisons


def text_loss(sent, captured):
    """Bytes of sent not found whole in captured, line by line: each of the
    host's numbered lines counts as received when a line of the capture
    equals it; anything else in the capture is a garbled line."""
    expected = {}
    for line in sent.split(b"\r\n")[:-1]:
        expected[line[:7]] = line
    matched = set()
    garbled = 0
    for line in captured.split(b"\r\n"):
        if not line:
            continue
        key = line[:7]
        if expected.get(key) == line and key not in matched:
            matched.add(key)
        else:
            garbled += 1
    matched_bytes = sum(len(expected[k]) + 2 for k in matched)
    return {
        "lost": len(sent) - matched_bytes,
        "missing": len(expected) - len(matched),
        "garbled": garbled,
        "captured": len(captured),
    }


def rows_wrong(rows):
    wrong = []
    for row in range(1, 25):
        got = rows[row - 1].rstrip() if row - 1 < len(rows) else ""
        if got != form_expected_row(row):
            wrong.append(row)
    return wrong


# -------------------------------------------------------------- the program


class Control:
    """A client of the program's control socket; one request at a time."""

    def __init__(self, path, deadline=20.0):
        end = time.monotonic() + deadline
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > end:
                    raise RuntimeError("no control socket at " + path)
                time.sleep(0.05)
        self.buffer = b""
        self.next_id = 1

    def request(self, name, seconds=30.0, **fields):
        body = dict(fields, request=name, id=self.next_id)
        self.next_id += 1
        self.sock.sendall(json.dumps(body).encode() + b"\n")
        self.sock.settimeout(seconds)
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("control socket closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        reply = json.loads(line)
        if reply.get("id") != body["id"]:
            raise RuntimeError("reply out of order: %r" % reply)
        return reply

    def screen(self):
        return self.request("screen")["screen"]

    def close(self):
        self.sock.close()


class Terminal:
    """The user's side of the program's pseudo-terminal: a thread reads it
    as a terminal does, except while it is stopped."""

    def __init__(self, fd):
        self.fd = fd
        self.reading = threading.Event()
        self.reading.set()
        self.done = threading.Event()
        self.received = 0
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            if not self.reading.wait(0.05):
                continue
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if not r or not self.reading.is_set():
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.received += len(chunk)

    def stop(self):
        self.reading.clear()

    def resume(self):
        self.reading.set()

    def close(self):
        self.done.set()
        self.reading.set()
        self.thread.join()


class Watcher:
    """Looks at the screen four times a second on a connection of its own
    and keeps the time it last changed."""

    def __init__(self, path):
        self.control = Control(path)
        self.last_change = time.monotonic()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        seen = None
        while not self.done.wait(0.25):
            try:
                screen = self.control.screen()
            except (OSError, RuntimeError):
                return
            now = (screen["rows"], screen["cursor"])
            if now != seen:
                seen = now
                self.last_change = time.monotonic()

    def still_for(self):
        return time.monotonic() - self.last_change

    def close(self):
        self.done.set()
        self.thread.join()
        self.control.close()


def start_program(binary, folder, host_command):
    env = dict(os.environ)
    for name in list(env):
        if name.startswith("BRANTEL_"):
            del env[name]
    env.update(
        TERM="xterm-256color",
        COLUMNS="80",
        LINES="25",
        BRANTEL_COM1="exec:" + host_command,
        BRANTEL_CONTROL=os.path.join(folder, "ctl"),
    )
    pid, fd = pty.fork()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(folder)
            os.execve(binary, [binary, "1", "57600"], env)
        finally:
            os._exit(127)
    return pid, fd


def wait_exit(pid, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    return os.waitpid(pid, 0)[1]


def one_run(binary, mode, stops, stop_seconds, run):
    """One run in a folder of its own; returns its figures."""
    folder = tempfile.mkdtemp(prefix="bst-")
    try:
        return _one_run(binary, mode, stops, stop_seconds, run, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _one_run(binary, mode, stops, stop_seconds, run, folder):
    data = text_file() if mode == "text" else form_pages()
    with open(os.path.join(folder, "host.dat"), "wb") as f:
        f.write(data)
    # The host waits for the file "go", so that the capture is open before
    # its first byte.
    host = ("stty ixon -ixany; while [ ! -e go ]; do sleep 0.05; done; "
            "cat host.dat; exec sleep 600")
    pid, fd = start_program(binary, folder, host)
    terminal = Terminal(fd)
    control = None
    try:
        control = Control(os.path.join(folder, "ctl"))
        if mode == "text":
            control.request("key", names=["Alt-C"])
            control.request("wait", text="Capture file name", timeout=10000)
            control.request("type", text="capture.txt")
            control.request("key", names=["Enter"])
            end = time.monotonic() + 10
            while not control.screen()["capture"]:
                if time.monotonic() > end:
                    raise RuntimeError("the capture did not open")
                time.sleep(0.05)
        watcher = Watcher(os.path.join(folder, "ctl"))
        start = time.monotonic()
        open(os.path.join(folder, "go"), "w").close()

        # The stops: text spreads them over the 174 s the line takes for
        # 1 MB (8 s reading, then the stop); forms stops every 2 s, the
        # first after 1 to 4 s by the run's number, so that over 7 runs the
        # stops fall on every part of the pages, the last one too.
        reading = 8.0 if mode == "text" else 2.0
        first = 5.0 if mode == "text" else 1.0 + (run - 1) % 7 * 0.5
        time.sleep(first)
        stopped = 0.0
        for _ in range(stops):
            terminal.stop()
            time.sleep(stop_seconds)
            stopped += stop_seconds
            terminal.resume()
            time.sleep(reading)

        # The end: the screen still for 5 s; the run took until its last
        # change.
        end = time.monotonic() + 600
        while watcher.still_for() < 5.0 and time.monotonic() < end:
            time.sleep(0.25)
        watcher.close()
        result = {"stopped": stopped, "duration": watcher.last_change - start}
        if mode == "text":
            control.request("key", names=["Alt-C"])
            end = time.monotonic() + 15
            while control.screen()["capture"]:
                if time.monotonic() > end:
                    raise RuntimeError("the capture did not close")
                time.sleep(0.1)
            # Closing shows a message for a second before the flag drops.
            time.sleep(0.5)
            with open(os.path.join(folder, "capture.txt"), "rb") as f:
                captured = f.read()
            result.update(text_loss(data, captured))
        else:
            wrong = rows_wrong(control.screen()["rows"])
            result.update(rowsWrong=len(wrong), wrongRows=wrong)
        control.request("key", names=["Alt-X"])
        status = wait_exit(pid, 20)
        result["exit"] = os.waitstatus_to_exitcode(status)
        pid = None
        return result
    finally:
        if control:
            control.close()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
        terminal.close()
        os.close(fd)


# ---------------------------------------------------------------- the table


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("binaries", nargs="+", metavar="[NAME=]BINARY")
    parser.add_argument("--mode", choices=("text", "forms"), default="text")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--stops", type=int)
    parser.add_argument("--stop-seconds", type=float, default=5.0)
    parser.add_argument("--json", metavar="FILE")
    parser.add_argument("--one", type=int, metavar="RUN", help=argparse.SUPPRESS)
    args = parser.parse_args()
    stops = args.stops if args.stops is not None else (13 if args.mode == "text" else 4)

    if args.one is not None:
        # A run of its own, in a process of its own (the program is forked
        # from a process with no threads); its figures on standard output.
        try:
            result = one_run(args.binaries[0], args.mode, stops, args.stop_seconds, args.one)
        except Exception as e:  # reported in the table, not raised
            result = {"error": str(e)}
        print(json.dumps(result))
        return 0

    work = []
    for item in args.binaries:
        name, _, path = item.rpartition("=")
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            parser.error("not a program: " + path)
        for run in range(1, args.runs + 1):
            work.append((name or path, path, run))

    def run(job):
        name, path, number = job
        command = [sys.executable, os.path.abspath(__file__), "--one", str(number), "--mode", args.mode,
                   "--stops", str(stops), "--stop-seconds", str(args.stop_seconds), path]
        out = subprocess.run(command, stdout=subprocess.PIPE, text=True).stdout
        try:
            result = json.loads(out.strip().splitlines()[-1])
        except (ValueError, IndexError):
            result = {"error": "no result: " + out[-200:]}
        result.update(binary=name, mode=args.mode, run=number)
        print("%s run %d: %s" % (name, number, json.dumps(result)), file=sys.stderr, flush=True)
        return result

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(run, work))

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)

    if args.mode == "text":
        header = ("binary", "mode", "run", "bytes lost", "lines missing", "lines garbled", "duration")
    else:
        header = ("binary", "mode", "run", "rows wrong", "duration")
    table = [header]
    for r in results:
        if "error" in r:
            table.append((r["binary"], r["mode"], str(r["run"]), "error: " + r["error"]))
            continue
        figures = ((format(r["lost"], ","), str(r["missing"]), str(r["garbled"]))
                   if args.mode == "text" else (str(r["rowsWrong"]),))
        table.append((r["binary"], r["mode"], str(r["run"])) + figures + ("%.1f s" % r["duration"],))
    widths = [max(len(row[i]) for row in table if i < len(row)) for i in range(len(header))]
    for row in table:
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
