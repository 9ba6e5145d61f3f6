"""The web server against viewers that misbehave, spoken to over a plain
WebSocket (web_viewer.py): wrong tokens, Origins and paths refused, messages
that are not the page's refused with a word and no harm, a message too long
closed, a paste beyond what may be typed ahead refused, and a viewer that
never reads costing a bounded amount of memory; and the addresses the
control socket gives.

    python3 -m pytest tests/web  (BRANTEL_BUILD: the build directory)
"""
import os
import re
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import pytest

from web_viewer import Control, Refused, Viewer, urls_from

BUILD = os.environ.get("BRANTEL_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


class Session:
    """A headless BRANTEL with its web server; COM1 runs host (a shell command)."""

    def __init__(self, tmp, host, **more_env):
        self.sock = os.path.join(tmp, "control.sock")
        env = dict(os.environ, BRANTEL_FRONTEND="none", BRANTEL_WEB="127.0.0.1:0", BRANTEL_CONTROL=self.sock,
                   BRANTEL_COM1="exec:" + host, **more_env)
        self.proc = subprocess.Popen([os.path.join(BUILD, "brantel"), "1", "57600"], env=env, cwd=tmp,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.url, self.watch_url = urls_from(self.proc.stderr)
        self.control = Control(self.sock)
        self.ask = self.control.ask

    def alive(self):
        return self.proc.poll() is None

    def rss_kb(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))

    def close(self):
        self.control.close()
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture
def session():
    with tempfile.TemporaryDirectory() as tmp:
        # A host that echoes what it is sent.
        s = Session(tmp, "printf READY; exec cat")
        assert not s.ask(request="wait", text="READY", timeout=5000)["timedOut"]
        yield s
        s.close()


def opened(url):
    v = Viewer(url)
    v.receive(lambda m: m["t"] == "keyboard")
    return v


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def test_only_the_page_with_a_token_is_served(session):
    base = session.url.split("/?")[0]
    token = session.url.split("t=")[1]
    assert status_of(session.url) == 200
    assert status_of(session.watch_url) == 200
    for url in (base + "/", base + "/?t=" + "0" * 32, base + "/?t=" + token[:-1], base + "/page.js?t=" + token,
                base + "/../../etc/passwd?t=" + token, base + "/ws?t=" + token):
        assert status_of(url) == 403, url


def test_the_control_socket_tells_the_printed_addresses(session):
    r = session.ask(request="web")
    assert (r["url"], r["watchOnlyUrl"]) == (session.url, session.watch_url)
    assert status_of(r["url"]) == 200


@pytest.mark.parametrize("how", [
    dict(origin="http://evil.example"),
    dict(origin=""),  # no Origin at all
    dict(token="0" * 32),
    dict(token=""),
])
def test_a_websocket_without_the_token_or_from_elsewhere_is_refused(session, how):
    url = session.url if "token" not in how else re.sub(r"t=\w+", "t=" + how["token"], session.url)
    with pytest.raises(Refused):
        Viewer(url, origin=how.get("origin"))
    assert session.alive()


MALFORMED = [
    "not json at all",
    "[1, 2, 3]",
    '{"no": "kind"}',
    '{"t": 5}',
    '{"t": "down", "code": 5}',
    '{"t": "down", "code": "KeyA", "key": ["a"]}',
    '{"t": "down", "code": "KeyA", "key": "a", "repeat": "yes"}',
    '{"t": "paste", "text": {"a": 1}}',
    '{"t": "explode"}',
]


def test_a_message_that_is_not_the_pages_is_refused_and_harms_nothing(session):
    v = opened(session.url)
    for text in MALFORMED:
        v.send(text)
        seen = v.receive(lambda m: m["t"] == "refused", timeout=5)
        assert seen[-1]["why"], text
    # A key no keyboard has is no key at all; then the keyboard still works.
    v.send({"t": "down", "code": "K" * 1000, "key": "\u00e9" * 1000})
    v.send({"t": "down", "code": "KeyQ", "key": "q"})
    v.send({"t": "up", "code": "KeyQ"})
    assert not session.ask(request="wait", text="q", timeout=5000)["timedOut"]
    assert session.alive()
    v.close()


def test_a_message_too_long_closes_its_viewer_only(session):
    other = opened(session.url)
    v = opened(session.url)
    v.send({"t": "paste", "text": "x" * 70000})
    end = time.monotonic() + 5
    v.sock.settimeout(0.2)
    while not v.closed and time.monotonic() < end:
        try:
            v.read()
        except socket.timeout:
            pass
    assert v.closed
    assert session.alive()
    # The other viewer is still served.
    other.send({"t": "take"})
    other.receive(lambda m: m["t"] == "keyboard" and m["holder"] is not None)


def test_a_paste_beyond_what_may_wait_is_refused_whole(session):
    v = opened(session.url)
    # The host reads nothing from the keyboard's point of view: the program
    # takes keys only as it sends them, so a second long paste cannot all wait.
    v.send({"t": "paste", "text": "a" * 60000})
    v.send({"t": "paste", "text": "b" * 60000})
    seen = v.receive(lambda m: m["t"] == "refused", timeout=10)
    assert "paste" in seen[-1]["why"]
    assert session.alive()


def test_a_viewer_that_never_reads_costs_bounded_memory():
    with tempfile.TemporaryDirectory() as tmp:
        # A host that floods the screen with changing text, as fast as the line goes.
        # Under AddressSanitizer freed memory waits in its quarantine (256 MB)
        # before it is used again: all of it would count as growth here.
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "quarantine_size_mb=1") if o)
        s = Session(tmp, "printf READY; head -c 1 >/dev/null; exec od -An -tx1 -v /dev/urandom", ASAN_OPTIONS=asan)
        try:
            assert not s.ask(request="wait", text="READY", timeout=5000)["timedOut"]
            stuck = Viewer(s.url)
            stuck.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.ask(request="type", text="g")
            time.sleep(3)
            early = s.rss_kb()
            time.sleep(12)
            late = s.rss_kb()
            assert s.alive()
            # What one viewer may have queued, and what libwebsockets holds of a message.
            assert late - early < 4096, (early, late)
            # A viewer that reads is still served the screen.
            fresh = opened(s.url)
            fresh.close()
            stuck.close()
        finally:
            s.close()
