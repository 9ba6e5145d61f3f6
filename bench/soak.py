#!/usr/bin/env python3
"""A long headless session under load, to see that nothing wears out.

brantel runs headless (BRANTEL_FRONTEND=none) on COM1 at 57600 bps, wired
to a host (this script again, with --host) that sends random host data at
the line's rate: text, control characters, escape sequences of the
terminal's command set with their operands, host functions, and random
bytes. Several clients on the control socket send a mix of requests in a
loop (screen, type, key, hold and release of Shift, wait and quiet with
short time limits, and some requests that must be refused), a few of them pipelined,
and check that each request gets exactly one reply, in order, with its id,
within a bound. The RSS of brantel is read from /proc every few seconds.

At the end the clients stop, the host ends whatever a random stream may
have left open (key programming, a transparent print) and goes quiet,
every shift key is released, Alt is held and let go, and Alt-X is sent
through the control socket (it leaves the scrollback and the alarm too):
brantel must exit 0 within 10 s and leave no socket behind.

It measures and reports; it fails (exit 1) only when a request went
unanswered, brantel ended before Alt-X or not with 0, or Alt-X did not end
it.

    bench/soak.py --brantel build-bench/brantel --minutes 60 [--clients 4] [--seed N]
"""

import argparse
import json
import os
import random
import select
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

LINE_BPS = 57600
BYTES_PER_SECOND = LINE_BPS // 10  # 8N1: ten bits a character
HOST_TICK = 0.02  # the host writes what is due every 20 ms
REPLY_BOUND = 10.0  # seconds beyond a request's own time limit
SAMPLE_EVERY = 5.0  # seconds between RSS readings
# Alt-X may wait behind a key just taken: an ESC echoed locally waits its
# 5 s for the character after it.
ALT_X_BOUND = 10

ESC, ETX, EOT, DC1 = 0x1B, 0x03, 0x04, 0x11

# ---- the host -------------------------------------------------------------------------------

# The escape sequences' second characters that take no operands.
PLAIN_ESCAPES = b" &'()*+,JYk-K125<>@ELMNOPRTZ[bop!"
# Host functions (ESC F x) that take no operands; W and C come with their ends.
PLAIN_FUNCTIONS = b":ABEFM"
CONTROLS = bytes([0x00, 0x03, 0x04, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x10, 0x1A])
WORDS = [b"ORDER", b"ENTRY", b"customer", b"1042", b"ACME LTD", b"BOLT-M8", b"qty", b"12",
         b"Deliver to:", b"1 HIGH ST", b"total", b"....", b"--", b"|", b"OK"]


def random_piece(rng):
    """One piece of host data."""
    r = rng.random()
    if r < 0.45:
        return b" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6))) + rng.choice([b" ", b"\r\n", b""])
    if r < 0.60:
        return bytes([rng.choice(CONTROLS)])
    if r < 0.80:
        c = rng.choice(PLAIN_ESCAPES)
        # The alarm and the tone hold the program (until a key, for 200 ms): rarer.
        if c in b"!5" and rng.random() < 0.9:
            c = ord("K")
        return bytes([ESC, c])
    if r < 0.86:  # cursor addressing, row and column as codes plus 31
        return bytes([ESC, ord("="), 32 + rng.randrange(30), 32 + rng.randrange(84)])
    if r < 0.88:  # repeat: count, character
        return bytes([ESC, ord("e"), rng.randint(1, 80), rng.randint(32, 126)])
    if r < 0.90:
        return bytes([ord("\v"), rng.randrange(40)]) if rng.random() < 0.5 else bytes([0x10, rng.randrange(256)])
    if r < 0.94:
        return bytes([ESC, ord("F"), rng.choice(PLAIN_FUNCTIONS + b";")]) + (bytes([rng.randint(1, 3)]) if rng.random() < 0.2 else b"")
    if r < 0.95:  # key programming: key strings separated by ETX, ended by EOT
        keys = [bytes(rng.randint(32, 126) for _ in range(rng.randint(0, 12))) for _ in range(rng.randint(1, 20))]
        return bytes([ESC, ord("F"), ord("W")]) + bytes([ETX]).join(keys) + bytes([EOT])
    if r < 0.96:  # a transparent print, ended by ETX or ESC F B
        body = bytes(rng.randint(32, 126) for _ in range(rng.randint(0, 200)))
        return bytes([ESC, ord("F"), ord("C")]) + body + rng.choice([bytes([ETX]), b"\x1bFB"])
    return bytes(rng.randrange(256) for _ in range(rng.randint(1, 64)))


def run_host(stop_file, seed):
    """Writes random host data at the line's rate until stop_file exists, then
    ends what may be open and reads what comes until the line hangs up."""
    rng = random.Random(seed)
    fd_in, fd_out = 0, 1
    try:
        tty.setraw(fd_in)
        # XON/XOFF on, as on a serial line: BRANTEL's XOFF holds our writes.
        attrs = termios.tcgetattr(fd_in)
        attrs[0] |= termios.IXON
        termios.tcsetattr(fd_in, termios.TCSANOW, attrs)
    except termios.error:
        attrs = None
    # Writes that do not block, so that the stop file is seen while held.
    os.set_blocking(fd_out, False)
    # One count for each start of the host (DTR rising starts it anew).
    sent_file = os.path.join(os.path.dirname(stop_file), "host.sent.%d" % os.getpid())
    sent = 0
    held = 0.0  # seconds our writes were held (XOFF, or the line's buffer full)
    next_note = time.monotonic()
    pending = bytearray()
    due = 0.0
    last = time.monotonic()
    was_held = False
    while True:
        now = time.monotonic()
        if was_held:
            held += now - last
        due = min(due + (now - last) * BYTES_PER_SECOND, BYTES_PER_SECOND)  # at most a second ahead
        last = now
        if now >= next_note:  # the byte count for the report, now and then
            note_sent(sent_file, sent, held)
            next_note = now + 1
            if os.path.exists(stop_file):
                break
        while len(pending) < due:
            pending += random_piece(rng)
        n = int(due)
        if n > 0:
            try:
                k = os.write(fd_out, bytes(pending[:n]))
            except BlockingIOError:
                k = 0
            except OSError:
                return
            was_held = k < n
            del pending[:k]
            due -= k
            sent += k
        r, _, _ = select.select([fd_in], [], [], HOST_TICK)
        if r and not drain(fd_in):
            return
    # A key that sends DC3 (Ctrl-PgDn, a programmed function key) holds us
    # as BRANTEL's own XOFF does, and while we are held the terminal may be
    # reading key programming to its EOT, taking no key that could send DC1:
    # XON/XOFF off lets the end through. Whatever a random stream left open
    # ends here: a transparent print on ETX, key programming on EOT; then
    # the printer and local echo off, and a DC1 for a DC3 among the random
    # bytes, which holds what the terminal sends (each key waits its
    # time-out).
    # The end goes five times, a second apart: one may be taken as an
    # operand, or lost while the terminal's receive buffer is full (its XOFF
    # no longer holds us), and what is left in the buffer may start key
    # programming again.
    note_sent(sent_file, sent, held)
    try:
        if attrs is not None:
            attrs[0] &= ~termios.IXON
            termios.tcsetattr(fd_in, termios.TCSANOW, attrs)
        os.set_blocking(fd_out, True)
        for _ in range(5):
            os.write(fd_out, bytes([ETX, EOT]) + b"\x1bFB\x1bFF" + bytes([DC1]))
            until = time.monotonic() + 1
            while (left := until - time.monotonic()) > 0:
                r, _, _ = select.select([fd_in], [], [], left)
                if r and not drain(fd_in):
                    return
    except (OSError, termios.error):
        return
    while drain(fd_in):
        pass


def note_sent(path, count, held):
    with open(path + ".new", "w") as f:
        f.write("%d %.1f" % (count, held))
    os.replace(path + ".new", path)


def drain(fd):
    """Reads what BRANTEL sent; False once the line is gone."""
    try:
        return bool(os.read(fd, 4096))
    except BlockingIOError:
        return True
    except OSError:
        return False


# ---- the clients ----------------------------------------------------------------------------

# The keys the clients press: none that asks a question or leaves the
# terminal (Alt-C, Alt-D, Alt-H, Alt-I, Alt-O, Alt-R, Alt-S, Alt-X), and not
# Ctrl-PgDn, which sends DC3: the host's XON/XOFF would hold it until a
# DC1, and for good should the terminal be reading key programming then.
SAFE_KEYS = ["Enter", "Tab", "Backspace", "Esc", "Space", "Up", "Down", "Left", "Right", "End",
             "Home", "PgUp", "PgDn", "Ins", "Del", "Ctrl-Home", "Ctrl-End", "Ctrl-Left", "Ctrl-Right",
             "Ctrl-PgUp", "PrintScreen", "Ctrl-Break", "Alt-F1", "Alt-F2", "Alt-F3",
             "Alt-F4", "Alt-F5", "Alt-F7", "Alt-F9", "Alt-L", "Alt-E", "Alt-P", "Alt-F", "a", "Z", "7"]
SAFE_KEYS += ["F%d" % i for i in range(1, 13)] + ["Shift-F%d" % i for i in range(1, 11)]
TEXTS = ["1042", "ACME LTD", "hello world", "BOLT-M8", "x", "0123456789", "~!@#$%^&*()_+{}|:<>?"]


class Client(threading.Thread):
    def __init__(self, number, path, rng, stop):
        super().__init__(name="client%d" % number, daemon=True)
        self.number, self.path, self.rng, self.stop = number, path, rng, stop
        self.requests = self.replies = self.unanswered = 0
        self.errors = {}  # kind -> count
        self.timed_out = 0  # waits that gave up: answered, not errors
        self.slowest = 0.0  # seconds to a reply beyond the request's own time limit
        self.next_id = 1
        self.buffer = b""
        self.sock = None
        self.failure = None

    def count(self, kind):
        self.errors[kind] = self.errors.get(kind, 0) + 1

    def request(self):
        """One random request: (object or raw line, the refusal it must get or None, its time limit in s)."""
        rng = self.rng
        r = rng.random()
        if r < 0.22:
            return {"request": "screen"}, None, 0
        if r < 0.40:
            return {"request": "type", "text": rng.choice(TEXTS)}, None, 0
        if r < 0.62:
            return {"request": "key", "names": [rng.choice(SAFE_KEYS) for _ in range(rng.randint(1, 4))]}, None, 0
        if r < 0.70:
            # Only Shift: the shift flags are the keyboard's, shared by every
            # client, so another's keys under a held Alt or Ctrl would be the
            # local commands (Alt-R runs what is typed next) and Ctrl-S.
            return {"request": rng.choice(["hold", "release"]), "key": "Shift"}, None, 0
        if r < 0.80:
            t = rng.randint(20, 500)
            if rng.random() < 0.5:
                return {"request": "wait", "text": rng.choice(["ORDER", "OK", "qty", "nowhere at all"]), "timeout": t}, None, t / 1000
            return {"request": "wait", "cursor": {"row": rng.randint(1, 25), "col": rng.randint(1, 80)}, "timeout": t}, None, t / 1000
        if r < 0.90:
            t = rng.randint(50, 800)
            return {"request": "quiet", "ms": rng.randint(10, 300), "timeout": t}, None, t / 1000
        if r < 0.93:
            return {"request": "key", "names": ["Enter", "NoSuchKey"]}, "unknown key", 0
        if r < 0.96:
            return {"request": "status"}, "unknown request", 0
        if r < 0.98:
            return {"request": "type", "text": "caf\u00e9\u20ac"}, "untypable text", 0
        return "{\"request\": \"screen\", ", "malformed", 0

    def send(self, req):
        if isinstance(req, dict):
            req = dict(req, id=self.next_id)
            line = json.dumps(req)
        else:
            line = req  # malformed: no id can come back
        self.next_id += 1
        self.sock.sendall(line.encode() + b"\n")
        self.requests += 1

    def read_reply(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(1 << 16)
            except socket.timeout:
                return None
            if not chunk:
                raise ConnectionError("the control socket closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def check(self, reply_line, req, refusal):
        try:
            reply = json.loads(reply_line)
        except ValueError:
            self.count("reply not JSON")
            return
        self.replies += 1
        if isinstance(req, dict):
            if reply.get("id") != req["id"]:
                self.count("reply out of order (id %s for %s)" % (reply.get("id"), req["id"]))
            if reply.get("reply") != req["request"]:
                self.count("reply names another request")
        ok = reply.get("ok")
        if refusal:
            if ok is not False:
                self.count("accepted but should be refused: " + refusal)
            else:
                self.count("refused as it should be: " + refusal)
        elif ok is not True:
            self.count("refused: " + str(reply.get("error"))[:60])
        elif reply.get("timedOut"):
            self.timed_out += 1

    def run(self):
        try:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.sock.connect(self.path)
            while not self.stop.is_set():
                # Mostly one at a time; now and then several before any reply.
                batch = [self.request() for _ in range(self.rng.choice([1] * 9 + [5]))]
                sent = []
                for req, refusal, limit in batch:
                    self.send(req)
                    if isinstance(req, dict):
                        req = dict(req, id=self.next_id - 1)
                    sent.append((req, refusal, limit, time.monotonic()))
                previous = 0.0
                for req, refusal, limit, at in sent:
                    line = self.read_reply(time.monotonic() + limit + REPLY_BOUND)
                    if line is None:
                        self.unanswered += 1
                        raise TimeoutError("no reply within %.1f s to %s" % (limit + REPLY_BOUND, str(req)[:80]))
                    # Replies come in order: one behind another's wait is
                    # timed from that reply.
                    now = time.monotonic()
                    self.slowest = max(self.slowest, now - max(at, previous) - limit)
                    previous = now
                    self.check(line, req, refusal)
                time.sleep(self.rng.uniform(0, 0.05))
        except Exception as e:  # reported, and the soak fails
            self.failure = "%s: %s" % (self.name, e)

    def close(self):
        if self.sock:
            self.sock.close()


def one_request(path, req, limit=10.0):
    """A request on a connection of its own; the reply, or None."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(limit)
        s.connect(path)
        s.sendall(json.dumps(req).encode() + b"\n")
        data = b""
        while b"\n" not in data:
            chunk = s.recv(1 << 16)
            if not chunk:
                return None
            data += chunk
        return json.loads(data.split(b"\n", 1)[0])


def show_screen(path):
    """The screen as the control socket gives it, for a soak that failed."""
    try:
        screen = one_request(path, {"request": "screen"}, 5)["screen"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("soak: no screen: %s" % e)
        return
    print("soak: the screen (view %s, cursor %s, printer %s, capture %s):" %
          (screen.get("view"), screen.get("cursor"), screen.get("printer"), screen.get("capture")))
    for row in screen.get("rows", []):
        print("  |" + row.rstrip())


# ---- memory and cores -----------------------------------------------------------------------

def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return -1.0


def least_busy_cpus(count):
    """The `count` allowed processors that were idlest over a quarter second."""
    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                name = line.split()[0]
                if name.startswith("cpu") and name != "cpu":
                    v = [int(x) for x in line.split()[1:]]
                    out[int(name[3:])] = (v[3] + v[4], sum(v))
        return out
    a = idle()
    time.sleep(0.25)
    b = idle()
    allowed = os.sched_getaffinity(0)
    share = {c: (b[c][0] - a[c][0]) / max(1, b[c][1] - a[c][1]) for c in b if c in a and c in allowed}
    return set(sorted(share, key=share.get, reverse=True)[:count])


def slope_per_hour(samples):
    """Least-squares growth of the RSS in kB an hour over (seconds, kB) samples."""
    if len(samples) < 3:
        return 0.0
    n = len(samples)
    mt = sum(t for t, _ in samples) / n
    mk = sum(k for _, k in samples) / n
    var = sum((t - mt) ** 2 for t, _ in samples)
    if var == 0:
        return 0.0
    return sum((t - mt) * (k - mk) for t, k in samples) / var * 3600


def mb(kb):
    return kb / 1024


# ---- the soak -------------------------------------------------------------------------------

def soak(args):
    cpus = least_busy_cpus(args.cores)
    os.sched_setaffinity(0, cpus)  # brantel and the host inherit it
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="brantel-soak-")
    sock_path = os.path.join(work, "control.sock")
    stop_file = os.path.join(work, "host.stop")
    host = "exec:%s %s --host %s --seed %d" % (sys.executable, os.path.abspath(__file__), stop_file, rng.randrange(1 << 30))
    env = dict(os.environ, BRANTEL_FRONTEND="none", BRANTEL_CONTROL=sock_path, BRANTEL_COM1=host,
               BRANTEL_LPT1="/dev/null")
    env.pop("BRANTEL_PACE", None)
    env.pop("BRANTEL_JOURNAL", None)
    print("soak: %g minutes, %d clients, seed %d, processors %s, in %s" %
          (args.minutes, args.clients, args.seed, sorted(cpus), work), flush=True)
    stderr_path = os.path.join(work, "brantel.stderr")
    with open(stderr_path, "wb") as err:
        proc = subprocess.Popen([os.path.abspath(args.brantel), "1", str(LINE_BPS)], env=env, cwd=work,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    failures = []
    deadline = time.monotonic() + 10
    while not os.path.exists(sock_path) and proc.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if not os.path.exists(sock_path):
        proc.kill()
        print("soak: FAILED: no control socket (brantel %s)" % proc.poll())
        return 1

    stop = threading.Event()
    clients = [Client(i + 1, sock_path, random.Random(rng.randrange(1 << 30)), stop) for i in range(args.clients)]
    start = time.monotonic()
    cpu_start = cpu_seconds(proc.pid)
    rss = []  # (seconds, kB)
    rss.append((0.0, status_kb(proc.pid, "VmRSS")))
    for c in clients:
        c.start()
    end = start + args.minutes * 60
    next_report = start + 60
    crashed = None
    while time.monotonic() < end:
        time.sleep(min(SAMPLE_EVERY, max(0.0, end - time.monotonic())))
        if proc.poll() is not None:
            crashed = proc.returncode
            break
        now = time.monotonic()
        rss.append((now - start, status_kb(proc.pid, "VmRSS")))
        if any(c.failure for c in clients):
            break
        if now >= next_report:
            next_report += 60
            print("soak: %4.0f min  RSS %.2f MB  requests %d" %
                  ((now - start) / 60, mb(rss[-1][1]), sum(c.requests for c in clients)), flush=True)
    ran = time.monotonic() - start
    cpu_used = cpu_seconds(proc.pid) - cpu_start
    hwm = status_kb(proc.pid, "VmHWM")
    stop.set()
    for c in clients:
        c.join(timeout=REPLY_BOUND + 2)
        if c.is_alive():
            failures.append("%s did not stop" % c.name)
        if c.failure:
            failures.append(c.failure)
        c.close()

    # The end: the host closes what may be open and goes quiet, nothing is
    # held, the scrollback is left, then Alt-X.
    exit_status = exit_time = None
    if crashed is None and proc.poll() is None:
        open(stop_file, "w").close()
        try:
            one_request(sock_path, {"request": "quiet", "ms": 2000, "timeout": 8000}, 12)
            one_request(sock_path, {"request": "release", "key": "all"})
            # The menu under a held Alt, with nobody else pressing keys.
            one_request(sock_path, {"request": "hold", "key": "Alt"})
            one_request(sock_path, {"request": "quiet", "ms": 100, "timeout": 1000})
            one_request(sock_path, {"request": "release", "key": "Alt"})
            one_request(sock_path, {"request": "quiet", "ms": 300, "timeout": 3000}, 10)
            t0 = time.monotonic()
            try:
                one_request(sock_path, {"request": "key", "names": ["Alt-X"]})
            except OSError:
                pass  # brantel may go before its reply does; its exit tells
            try:
                exit_status = proc.wait(timeout=ALT_X_BOUND)
                exit_time = time.monotonic() - t0
            except subprocess.TimeoutExpired:
                failures.append("Alt-X did not end brantel within %d s" % ALT_X_BOUND)
                show_screen(sock_path)
        except (OSError, ValueError) as e:
            failures.append("the last requests failed: %s" % e)
    elif crashed is None:
        crashed = proc.returncode
    if crashed is not None:
        failures.append("brantel ended during the soak with status %s" % crashed)
    elif exit_status is not None and exit_status != 0:
        failures.append("brantel ended on Alt-X with status %s" % exit_status)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    if os.path.exists(sock_path):
        failures.append("the control socket was left behind")
    with open(stderr_path, "rb") as f:
        stderr_text = f.read().decode(errors="replace").strip()

    # The report.
    host_bytes, host_held, host_starts = 0, 0.0, 0
    for name in os.listdir(work):
        if name.startswith("host.sent.") and not name.endswith(".new"):
            try:
                with open(os.path.join(work, name)) as f:
                    count, held = f.read().split()
                host_bytes += int(count)
                host_held += float(held)
                host_starts += 1
            except (OSError, ValueError):
                pass
    settle = min(60.0, ran / 10)  # the start-up's growth is not the wear
    settled = [s for s in rss if s[0] >= settle] or rss
    print()
    print("soak: %.1f minutes (%.0f s), brantel's processor time %.1f s (%.2f %% of a core)" %
          (ran / 60, ran, cpu_used, 100 * cpu_used / ran if ran else 0))
    print("  host bytes sent: %s (%s a second; the line takes %s), its writes held %.0f s of it; started %d time%s" %
          (format(host_bytes, ","), format(int(host_bytes / ran) if ran else 0, ","),
           format(BYTES_PER_SECOND, ","), host_held, host_starts, "" if host_starts == 1 else "s"))
    total = {"requests": 0, "replies": 0, "unanswered": 0, "timed out": 0}
    errors = {}
    for c in clients:
        print("  %s: %d requests, %d replies, %d unanswered, %d waits timed out, slowest reply %.0f ms" %
              (c.name, c.requests, c.replies, c.unanswered, c.timed_out, 1000 * c.slowest))
        total["requests"] += c.requests
        total["replies"] += c.replies
        total["unanswered"] += c.unanswered
        total["timed out"] += c.timed_out
        for k, v in c.errors.items():
            errors[k] = errors.get(k, 0) + v
    print("  all: %d requests (%.0f a second), %d replies, %d unanswered" %
          (total["requests"], total["requests"] / ran if ran else 0, total["replies"], total["unanswered"]))
    print("  errors by kind:%s" % ("" if errors else " none"))
    for k in sorted(errors):
        print("    %7d  %s" % (errors[k], k))
    print("  RSS: %.2f MB at the start, %.2f MB at most (VmHWM %.2f MB), %.2f MB at the end; %+.3f MB an hour after the first %.0f s" %
          (mb(rss[0][1]), mb(max(k for _, k in rss)), mb(hwm), mb(rss[-1][1]), mb(slope_per_hour(settled)), settle))
    if exit_status is not None:
        print("  Alt-X: exit status %d after %.3f s, socket %s" %
              (exit_status, exit_time, "left behind" if os.path.exists(sock_path) else "removed"))
    if stderr_text:
        print("  brantel's standard error: " + stderr_text[:500])
    if total["unanswered"] == 0 and total["requests"] != total["replies"]:
        failures.append("%d requests, %d replies" % (total["requests"], total["replies"]))
    for f in failures:
        print("soak: FAILED: " + f)
    if not failures:
        print("soak: passed")
        subprocess.run(["rm", "-rf", work])
    return 1 if failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--brantel", default="build-bench/brantel")
    p.add_argument("--minutes", type=float, default=60)
    p.add_argument("--clients", type=int, default=4)
    p.add_argument("--cores", type=int, default=2, help="processors the soak may use (default 2)")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--host", metavar="STOP_FILE", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 30)
    if args.host:
        run_host(args.host, args.seed)
        return 0
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    return soak(args)


if __name__ == "__main__":
    sys.exit(main())
