"""A WebSocket viewer of BRANTEL_WEB in Python's standard library, for the
benchmarks and tests: the handshake as the page makes it (its Origin, the
"brantel" protocol, the token), frames read and counted, text messages
given as they come. Only what a server sends a browser is understood:
unmasked frames, fragmented messages, ping (answered) and close. Beside it,
the session's control socket, to drive the session the viewers watch."""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.parse


def parse_url(url):
    """(host, port, token) of the page's address."""
    u = urllib.parse.urlsplit(url)
    token = urllib.parse.parse_qs(u.query).get("t", [""])[0]
    return u.hostname, u.port, token


def urls_from(stream):
    """The two addresses BRANTEL prints on standard error: (full, watch-only)."""
    url = watch = None
    while not (url and watch):
        line = stream.readline()
        if not line:
            raise RuntimeError("brantel ended before it served the page")
        if isinstance(line, bytes):
            line = line.decode(errors="replace")
        if m := re.search(r"the session in a browser: (\S+)", line):
            url = m.group(1)
        if m := re.search(r"watching only: (\S+)", line):
            watch = m.group(1)
    return url, watch


class Refused(Exception):
    pass


class Viewer:
    def __init__(self, url, origin=None, path="/ws", timeout=10):
        host, port, token = parse_url(url)
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        origin = f"http://{host}:{port}" if origin is None else origin
        request = (f"GET {path}?t={urllib.parse.quote(token)} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                   f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Protocol: brantel\r\n"
                   + (f"Origin: {origin}\r\n" if origin else "") + "\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.sock.recv(4096)
            if not data:
                raise Refused("closed during the handshake")
            head += data
        head, _, self.buffer = head.partition(b"\r\n\r\n")
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status + b" ":
            self.sock.close()
            raise Refused(status.decode(errors="replace"))
        self.wire_bytes = len(self.buffer)  # counted from the first frame on
        self.payload_bytes = 0
        self.messages = 0
        self.fragments = []
        self.closed = False

    def fileno(self):
        return self.sock.fileno()

    def reset_counts(self):
        self.wire_bytes = self.payload_bytes = self.messages = 0

    def _frames(self):
        """Whole frames in the buffer: (opcode, fin, payload)."""
        out = []
        b = self.buffer
        while len(b) >= 2:
            fin, opcode, n = b[0] & 0x80, b[0] & 0x0F, b[1] & 0x7F
            at = 2
            if n == 126:
                if len(b) < 4:
                    break
                n, at = struct.unpack(">H", b[2:4])[0], 4
            elif n == 127:
                if len(b) < 10:
                    break
                n, at = struct.unpack(">Q", b[2:10])[0], 10
            if b[1] & 0x80:
                at += 4  # a server never masks; skipped if it did
            if len(b) < at + n:
                break
            out.append((opcode, bool(fin), b[at:at + n]))
            b = b[at + n:]
        self.buffer = b
        return out

    def read(self, limit=1 << 20):
        """Reads what has come (blocking as the socket does) and returns the
        whole text messages in it; [] on a close."""
        try:
            data = self.sock.recv(limit)
        except BlockingIOError:
            return []
        if not data:
            self.closed = True
            return []
        self.wire_bytes += len(data)
        self.buffer += data
        messages = []
        for opcode, fin, payload in self._frames():
            if opcode == 8:
                self.closed = True
            elif opcode == 9:
                self.send_frame(10, payload)
            elif opcode in (0, 1, 2):
                self.fragments.append(payload)
                if fin:
                    whole = b"".join(self.fragments)
                    self.fragments = []
                    self.payload_bytes += len(whole)
                    self.messages += 1
                    messages.append(whole.decode(errors="replace"))
        return messages

    def receive(self, until, timeout=10):
        """Messages (parsed) until one makes until(message) true; all of them."""
        end = time.monotonic() + timeout
        seen = []
        self.sock.settimeout(0.2)
        while time.monotonic() < end and not self.closed:
            try:
                for text in self.read():
                    m = json.loads(text)
                    seen.append(m)
                    if until(m):
                        return seen
            except socket.timeout:
                pass
        raise TimeoutError(f"not seen in {timeout} s: {[m.get('t') for m in seen]}")

    def send_frame(self, opcode, payload, fin=True):
        mask = os.urandom(4)
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        keys = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(keys, "big")).to_bytes(n, "big") if n else b""
        self.sock.sendall(head + mask + masked)

    def send(self, message):
        text = message if isinstance(message, str) else json.dumps(message)
        self.send_frame(1, text.encode())

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Control:
    """The control socket: one request, its reply."""

    def __init__(self, path, timeout=30):
        end = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)
        self.replies = self.sock.makefile("r")

    def ask(self, **request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.replies.readline())

    def close(self):
        self.sock.close()
