"""One BRANTEL, run headless in a folder of its own and driven over its control socket."""

from __future__ import annotations

import contextlib
import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Iterator, Mapping, Sequence
from pathlib import Path
from typing import Any

from .errors import BrantelError, LineGone, RequestError, SessionEnded, StartError, WaitTimeout
from .screen import Event, Field, Filled, Match, Screen

#: How long a wait may take unless told (seconds), as the socket's own default.
DEFAULT_TIMEOUT = 10.0
# Beyond a request's own timeout, how long the socket may take to answer.
_REPLY_SLACK = 10.0


def find_brantel(binary: str | os.PathLike[str] | None = None) -> str:
    """The BRANTEL program to run: binary, else ``$BRANTEL_BIN``, else ``brantel`` on PATH."""
    name = os.fspath(binary) if binary else os.environ.get("BRANTEL_BIN") or "brantel"
    found = shutil.which(name)
    if not found:
        raise StartError(f"cannot find the BRANTEL program '{name}' (set BRANTEL_BIN or put brantel on PATH)")
    return os.path.abspath(found)


def _ms(seconds: float) -> int:
    return max(0, int(round(seconds * 1000)))


def _asked(message: dict[str, Any]) -> str:
    """What a request asked for, as a report names it: ``text="ORDER" after 0.2 s``."""
    condition = " ".join(f"{k}={json.dumps(v)}" for k, v in message.items() if k not in ("request", "timeout"))
    timeout = message.get("timeout")
    return condition + (f" after {timeout / 1000:g} s" if isinstance(timeout, (int, float)) else "")


def _hide_from_pytest(excinfo: Any) -> bool:
    # pytest leaves this module's frames out of a failed test's traceback when the failure is
    # one of ours: its message says what failed and shows the screen. Other errors keep them.
    return excinfo is not None and excinfo.errisinstance(BrantelError)


__tracebackhide__ = _hide_from_pytest


# The reaper: one small process beside each driver that holds a pipe from it and the list of
# its running sessions. When the pipe closes without them having been ended (the driver killed:
# a CI job's time limit, `timeout`, SIGKILL), it ends those sessions and removes their folders,
# which the driver itself can no longer do.
_REAPER = r"""
import os, shutil, signal, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
sessions = {}
for line in sys.stdin:
    op, pgid, folder = (line.rstrip("\n").split(" ", 2) + [""])[:3]
    if op == "+":
        sessions[int(pgid)] = folder
    else:
        sessions.pop(int(pgid), None)

def running(pgid):
    # A member of the group that has not ended (a zombie has: nobody may be left to reap it).
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        state, _, group = stat[stat.rindex(")") + 2:].split()[:3]
        if int(group) == pgid and state not in "ZX":
            return True
    return False

for sig, grace in ((signal.SIGTERM, 2.0), (signal.SIGKILL, 2.0)):
    for pgid in sessions:
        try:
            os.killpg(pgid, sig)
        except OSError:
            pass
    deadline = time.monotonic() + grace
    while any(map(running, sessions)) and time.monotonic() < deadline:
        time.sleep(0.02)
for folder in sessions.values():
    if folder:
        shutil.rmtree(folder, ignore_errors=True)
"""


class _Reaper:
    """The driver's end of the reaper's pipe: sessions are told to it as they start and end."""

    _lock = threading.Lock()
    _process: subprocess.Popen[bytes] | None = None

    @classmethod
    def _tell(cls, line: str) -> None:
        with cls._lock:
            if cls._process is None or cls._process.poll() is not None:
                # Its own session: a Ctrl-C in the terminal does not reach it.
                cls._process = subprocess.Popen([sys.executable, "-c", _REAPER], stdin=subprocess.PIPE,
                                                stdout=subprocess.DEVNULL, start_new_session=True)
            assert cls._process.stdin is not None
            with contextlib.suppress(OSError):
                cls._process.stdin.write(line.encode() + b"\n")
                cls._process.stdin.flush()

    @classmethod
    def started(cls, pgid: int, folder: Path | None) -> None:
        cls._tell(f"+ {pgid} {folder or ''}")

    @classmethod
    def ended(cls, pgid: int) -> None:
        if cls._process is not None and cls._process.poll() is None:
            cls._tell(f"- {pgid}")


class _Connection:
    """A JSON Lines connection to the control socket: one request, one reply.

    Lines are read into a buffer of its own, so that a read that times out
    loses nothing and the connection can be read on (a socket file cannot).
    """

    def __init__(self, path: str, timeout: float) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        try:
            self.sock.connect(path)
        except OSError:
            self.sock.close()
            raise
        self.buffer = bytearray()
        self.scanned = 0  # how far the buffer is known to hold no line feed
        self.ids = itertools.count(1)

    def send(self, message: dict[str, Any]) -> None:
        self.sock.sendall(json.dumps(message, separators=(",", ":")).encode() + b"\n")

    def receive(self, timeout: float | None) -> dict[str, Any] | None:
        """The next line as an object, or None when the socket has closed."""
        self.sock.settimeout(timeout)
        while (end := self.buffer.find(b"\n", self.scanned)) < 0:
            self.scanned = len(self.buffer)
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line = bytes(self.buffer[:end])
        del self.buffer[:end + 1]
        self.scanned = 0
        return json.loads(line)

    def close(self) -> None:
        with contextlib.suppress(OSError):
            self.sock.close()


class Session:
    """A headless BRANTEL in a private folder, with its control socket.

    ``line`` is what is on the port's far side, as ``BRANTEL_COMn`` takes it
    (``exec:COMMAND``, ``tcp:HOST:PORT``, a device path, ``modem``, ...);
    None leaves the program's default. ``printer`` is the file LPT1 prints
    into (None: ``printer.txt`` in the session's folder; False: no printer;
    ``|COMMAND`` pipes each print run into COMMAND). ``journal`` likewise
    (None: ``journal.txt`` in the folder; False: none). ``env`` adds to the
    program's environment (``BRANTEL_*`` variables of the caller's
    environment are not passed on, so that a session is what its arguments
    say). ``pace`` is ``line`` or ``free``. ``cwd`` is the program's working
    directory, where the files it is told to write by name land (default:
    the session's folder). ``args`` go on the command line after the port
    and speed (colours, printer).

    The session starts at once and waits until the socket answers (unless
    ``wait=False``: then call :meth:`wait_started`). Used as a context
    manager it leaves with Alt-X and, failing that, ends the process; its
    folder is removed unless ``keep`` is set.
    """

    def __init__(self, line: str | None = None, port: int = 1, speed: int = 9600,
                 printer: str | os.PathLike[str] | bool | None = None,
                 journal: str | os.PathLike[str] | bool | None = None,
                 env: Mapping[str, str] | None = None, pace: str = "line",
                 cwd: str | os.PathLike[str] | None = None, *,
                 binary: str | os.PathLike[str] | None = None, args: Sequence[str] = (),
                 screentrace: str | os.PathLike[str] | None = None,
                 start_timeout: float = DEFAULT_TIMEOUT, keep: bool = False, wait: bool = True) -> None:
        if not 1 <= port <= 4:
            raise ValueError(f"port {port}: BRANTEL has COM1 to COM4")
        if pace not in ("line", "free"):
            raise ValueError(f"pace {pace!r}: 'line' or 'free'")
        self.line = line
        self.port = port
        self.speed = speed
        self.keep = keep
        self.start_timeout = start_timeout
        self.folder = Path(tempfile.mkdtemp(prefix="brantel-"))
        #: The control socket's path.
        self.socket_path = self.folder / "control.sock"
        self.cwd = Path(cwd).resolve() if cwd is not None else self.folder
        #: The file the printer writes into, or None (no printer, or a command).
        self.printer = self._file(printer, "printer.txt")
        #: The session's journal, or None.
        self.journal = self._file(journal, "journal.txt")
        #: The capture file once :meth:`start_capture` has named one.
        self.capture: Path | None = None
        #: What BRANTEL wrote on its standard output and error, for a failed start and the artefacts.
        self.output_path = self.folder / "output.txt"
        #: The last screen any reply carried.
        self.last_screen: Screen | None = None
        #: The screen's generation as of the last reply.
        self.generation = 0
        self._lock = threading.RLock()
        self._conn: _Connection | None = None
        self._streams: list[EventStream] = []
        self._closed = False

        program_env = {k: v for k, v in os.environ.items() if not k.startswith("BRANTEL_") or k == "BRANTEL_BIN"}
        program_env.update({"BRANTEL_FRONTEND": "none", "BRANTEL_CONTROL": str(self.socket_path),
                            "BRANTEL_PACE": pace})
        if line is not None:
            program_env[f"BRANTEL_COM{port}"] = line
        if isinstance(printer, str) and printer.startswith("|"):
            program_env["BRANTEL_LPT1"] = printer
        elif self.printer is not None:
            program_env["BRANTEL_LPT1"] = str(self.printer)
        if self.journal is not None:
            program_env["BRANTEL_JOURNAL"] = str(self.journal)
        if screentrace is not None:
            program_env["BRANTEL_SCREENTRACE"] = str(Path(screentrace).resolve())
        program_env.update(env or {})
        try:
            self.binary = find_brantel(binary)
            self.command = [self.binary, str(port), str(speed), *args]
            with open(self.output_path, "wb") as output:
                # A session of its own: ending it ends whatever it started.
                self.process = subprocess.Popen(self.command, cwd=self.cwd, env=program_env, stdin=subprocess.DEVNULL,
                                                stdout=output, stderr=output, start_new_session=True)
            _Reaper.started(self.process.pid, None if keep else self.folder)
        except BaseException:
            self._remove_folder()
            raise
        if wait:
            try:
                self.wait_started()
            except BaseException:
                self.close()
                raise

    def _file(self, value: str | os.PathLike[str] | bool | None, default: str) -> Path | None:
        if value is False:
            return None
        if value is None or value is True:
            return self.folder / default
        text = os.fspath(value)
        if text.startswith("|"):
            return None
        return (self.cwd / text).resolve()

    # ---- starting and ending -----------------------------------------------------------------

    def wait_started(self, timeout: float | None = None) -> Screen:
        """Waits until the control socket answers; gives the first screen."""
        deadline = time.monotonic() + (self.start_timeout if timeout is None else timeout)
        pause = 0.001
        while True:
            if self.process.poll() is not None:
                raise StartError(f"BRANTEL ended at start (exit status {self.process.returncode}): "
                                 f"{self.output_text().strip() or 'it said nothing'}")
            try:
                self._conn = _Connection(str(self.socket_path), _REPLY_SLACK)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise StartError(f"BRANTEL's control socket did not answer within "
                                     f"{self.start_timeout if timeout is None else timeout} s") from None
                time.sleep(pause)
                pause = min(pause * 2, 0.02)
        return self.screen()

    @property
    def alive(self) -> bool:
        """True while the program runs."""
        return self.process.poll() is None

    def output_text(self) -> str:
        """What the program has written on its standard output and error."""
        try:
            return self.output_path.read_text(errors="replace")
        except OSError:
            return ""

    def close(self, timeout: float = 5.0) -> int | None:
        """Leaves with Alt-X, or ends the process when that does not end it in timeout seconds.

        Removes the session's folder (unless ``keep``); gives the exit status.
        Calling it again does nothing.
        """
        with self._lock:
            if self._closed:
                return self.process.returncode
            self._closed = True
        for stream in list(self._streams):
            stream.close()
        if self.alive and self._conn is not None:
            with contextlib.suppress(BrantelError, OSError, ValueError):
                self._call({"request": "key", "name": "Alt-X"}, 2.0)
        status = self._end_process(timeout)
        _Reaper.ended(self.process.pid)
        if self._conn is not None:
            self._conn.close()
            self._conn = None
        if not self.keep:
            self._remove_folder()
        return status

    def _end_process(self, timeout: float) -> int:
        with contextlib.suppress(subprocess.TimeoutExpired):
            return self.process.wait(timeout)
        for sig, grace in ((signal.SIGTERM, 2.0), (signal.SIGKILL, None)):
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.process.pid, sig)
            with contextlib.suppress(subprocess.TimeoutExpired):
                return self.process.wait(grace)
        return self.process.wait()

    def _remove_folder(self) -> None:
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # A session dropped without close() must not leave its program running.
        if not getattr(self, "_closed", True) and hasattr(self, "process") and self.process.poll() is None:
            with contextlib.suppress(Exception):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(2)
                _Reaper.ended(self.process.pid)
            if not self.keep:
                self._remove_folder()

    def __repr__(self) -> str:
        return f"<brantel.Session line={self.line!r} folder={str(self.folder)!r} pid={self.process.pid}>"

    # ---- requests ------------------------------------------------------------------------------

    def request(self, name: str, **body: Any) -> dict[str, Any]:
        """Sends any request of the control socket and gives its reply as it came.

        Raises :class:`RequestError` when the socket refuses it,
        :class:`WaitTimeout` when a wait timed out and :class:`LineGone`
        when the line went away during it.
        """
        timeout = body.get("timeout")
        return self._call({"request": name, **body}, (timeout or 0) / 1000 + _REPLY_SLACK)

    def _call(self, message: dict[str, Any], timeout: float) -> dict[str, Any]:
        name = message["request"]
        with self._lock:
            conn = self._conn
            if conn is None:
                raise SessionEnded(f"{name}: the session is not connected", self.last_screen)
            ident = next(conn.ids)
            try:
                conn.send({**message, "id": ident})
                while True:
                    reply = conn.receive(timeout)
                    if reply is None:
                        raise SessionEnded(f"{name}: BRANTEL closed the control socket"
                                           f"{self._exit_note()}", self.last_screen)
                    if reply.get("id") == ident:
                        break
            except (BrokenPipeError, ConnectionResetError) as e:
                raise SessionEnded(f"{name}: BRANTEL went away ({e}){self._exit_note()}", self.last_screen) from None
            except socket.timeout:
                raise WaitTimeout(name, f"no reply within {timeout:.1f} s", self.last_screen) from None
            if "generation" in reply:
                self.generation = int(reply["generation"])
            if isinstance(reply.get("screen"), dict):
                self.last_screen = Screen.from_json(reply["screen"], self.generation)
        if not reply.get("ok", False):
            raise RequestError(name, reply.get("error", "refused"), self._screen_for_error())
        if reply.get("lineGone"):
            raise LineGone(name, reply.get("failed", "the line went away"), self.last_screen)
        if reply.get("timedOut"):
            raise WaitTimeout(name, reply.get("failed", "the condition did not hold"), self.last_screen,
                              _asked(message))
        return reply

    def _screen_for_error(self) -> Screen | None:
        with contextlib.suppress(BrantelError, OSError, ValueError):
            return self.screen()
        return self.last_screen

    def _exit_note(self) -> str:
        time.sleep(0.05)
        status = self.process.poll()
        if status is None:
            return ""
        said = self.output_text().strip()
        return f" (it ended with exit status {status}{': ' + said if said else ''})"

    # ---- reading -----------------------------------------------------------------------------

    def screen(self, since: int | None = None) -> Screen | None:
        """The screen; asked ``since`` a generation, None while it is still that one."""
        if since is None:
            self.request("screen")
            assert self.last_screen is not None
            return self.last_screen
        reply = self.request("screen", since=since)
        return self.last_screen if reply.get("changed") else None

    def text(self) -> str:
        """The screen's rows as text."""
        screen = self.screen()
        assert screen is not None
        return screen.text

    def fields(self) -> list[Field]:
        """The screen's input fields in reading order; ``has_cursor`` marks the cursor's."""
        reply = self.request("fields")
        cursor = reply.get("cursorField")
        return [Field.from_json(f, cursor) for f in reply.get("fields", [])]

    def field(self, which: str | int) -> Field:
        """One field, by its label (the first with it) or its index from 0."""
        reply = self.request("read", **self._which(which))
        return Field.from_json(reply["field"])

    def read(self, row: int | None = None, col: int | None = None, rows: int = 1, cols: int | None = None, *,
             field: int | None = None, label: str | None = None) -> str:
        """The text of a rectangle (row, col, rows, cols; rows joined by line feeds) or of a field."""
        if field is not None or label is not None:
            body: dict[str, Any] = {"field": field} if field is not None else {"label": label}
        else:
            if row is None or col is None:
                raise ValueError("read: give row and col, or field or label")
            body = {"row": row, "col": col, "rows": rows, "cols": 81 - col if cols is None else cols}
        return str(self.request("read", **body)["text"])

    @staticmethod
    def _which(which: str | int) -> dict[str, Any]:
        return {"field": which} if isinstance(which, int) else {"label": which}

    # ---- typing ------------------------------------------------------------------------------

    def type(self, text: str) -> None:
        """Types text on the PC's keyboard, every key in order."""
        self.request("type", text=text)

    def key(self, *names: str) -> None:
        """Presses keys by name: Enter, Tab, F1, Shift-F1, Alt-X, Ctrl-Home, PgUp, Ctrl-Break ..."""
        self.request("key", names=list(names))

    def hold(self, key: str) -> None:
        """Holds Alt, Shift or Ctrl down (several joined: Ctrl-Shift) until :meth:`release`."""
        self.request("hold", key=key)

    def release(self, key: str = "all") -> None:
        """Lets go of held shift keys (all unless told)."""
        self.request("release", key=key)

    @contextlib.contextmanager
    def held(self, key: str) -> Iterator[None]:
        """``with session.held("Alt"): ...`` holds key for the block."""
        self.hold(key)
        try:
            yield
        finally:
            self.release(key)

    def fill(self, which: str | int, text: str, *, key: str | None = None, quiet: float | None = None,
             timeout: float = DEFAULT_TIMEOUT) -> Filled:
        """Moves to a field by label or index as a user would (pressing ``key``, Tab unless told,
        until the host has the cursor there) and types text into it."""
        body: dict[str, Any] = {**self._which(which), "text": text, "timeout": _ms(timeout)}
        if key is not None:
            body["key"] = key
        if quiet is not None:
            body["quiet"] = _ms(quiet)
        reply = self.request("fill", **body)
        cursor = reply.get("cursor", {})
        return Filled(Field.from_json(reply["field"], reply.get("cursorField")), int(reply.get("presses", 0)),
                      int(cursor.get("row", 0)), int(cursor.get("col", 0)), reply.get("cursorField"))

    def fill_form(self, values: Mapping[str, str] | Sequence[tuple[str | int, str]], **options: Any) -> None:
        """Fills several fields in order: ``{"Name": "ACME", ...}`` or ``[("Item code", "X"), ...]``."""
        pairs = values.items() if isinstance(values, Mapping) else values
        for which, text in pairs:
            self.fill(which, text, **options)

    def send_break(self) -> None:
        """The program's Ctrl-Break: a break on the line."""
        self.request("break")

    def hangup(self) -> None:
        """The program's Alt-H."""
        self.request("hangup")

    def dial(self, number: str) -> None:
        """The program's Alt-D, with number typed at its prompt."""
        self.request("dial", number=number)

    # ---- waits -------------------------------------------------------------------------------

    def _wait(self, timeout: float, stable: float | None, **condition: Any) -> dict[str, Any]:
        body = {**condition, "timeout": _ms(timeout)}
        if stable:
            body["stable"] = _ms(stable)
        return self.request("wait", **body)

    def _screen(self) -> Screen:
        assert self.last_screen is not None
        return self.last_screen

    def wait_text(self, text: str, row: int | None = None, col: int | None = None, *,
                  timeout: float = DEFAULT_TIMEOUT, stable: float | None = None) -> Screen:
        """Until text is on the screen (at row, col when given); gives the screen."""
        where = {"row": row, "col": col} if row is not None and col is not None else {}
        if (row is None) != (col is None):
            raise ValueError("wait_text: give both row and col, or neither")
        self._wait(timeout, stable, text=text, **where)
        return self._screen()

    def wait_cursor(self, row: int, col: int, *, timeout: float = DEFAULT_TIMEOUT,
                    stable: float | None = None) -> Screen:
        """Until the cursor is at (row, col)."""
        self._wait(timeout, stable, cursor={"row": row, "col": col})
        return self._screen()

    def wait_ready(self, stable: float = 0.3, quiet: float | None = None, *,
                   timeout: float = DEFAULT_TIMEOUT) -> Screen:
        """Until the line is quiet (``quiet`` s, 0.1 unless told), the cursor is on an unprotected
        cell and the screen has held still for ``stable`` seconds: a form the host has finished."""
        condition: dict[str, Any] = {"ready": True}
        if quiet is not None:
            condition["ms"] = _ms(quiet)
        self._wait(timeout, stable, **condition)
        return self._screen()

    def wait_change(self, since: int | None = None, *, timeout: float = DEFAULT_TIMEOUT,
                    stable: float | None = None) -> Screen:
        """Until the screen's generation moves past since (the last reply's unless told)."""
        self._wait(timeout, stable, change=self.generation if since is None else since)
        return self._screen()

    def wait_regex(self, pattern: str, area: tuple[int, int, int, int] | None = None, *,
                   timeout: float = DEFAULT_TIMEOUT, stable: float | None = None) -> Match:
        """Until pattern matches on the screen, or in area (row, col, rows, cols); gives the match."""
        condition: dict[str, Any] = {"regex": pattern}
        if area is not None:
            condition["area"] = dict(zip(("row", "col", "rows", "cols"), area))
        m = self._wait(timeout, stable, **condition)["match"]
        return Match(m["text"], int(m["row"]), int(m["col"]), list(m.get("groups", [])))

    def wait_field(self, which: int | tuple[int, int] | None = None, *, timeout: float = DEFAULT_TIMEOUT,
                   stable: float | None = None) -> Screen:
        """Until the cursor is in an input field: any, the one of that index, or the one at (row, col)."""
        target: Any = True if which is None else which if isinstance(which, int) else {"row": which[0], "col": which[1]}
        self._wait(timeout, stable, field=target)
        return self._screen()

    def wait_carrier(self, up: bool = True, port: int | None = None, *, timeout: float = DEFAULT_TIMEOUT,
                     stable: float | None = None) -> Screen:
        """Until the carrier is up (or down) on the line's port (or port)."""
        condition: dict[str, Any] = {"carrier": "up" if up else "down"}
        if port is not None:
            condition["port"] = port
        self._wait(timeout, stable, **condition)
        return self._screen()

    def wait_printer_idle(self, *, timeout: float = DEFAULT_TIMEOUT, stable: float | None = None) -> Screen:
        """Until nothing is spooled and no print run is open."""
        self._wait(timeout, stable, printer="idle")
        return self._screen()

    def wait_line_quiet(self, quiet: float, *, timeout: float = DEFAULT_TIMEOUT) -> Screen:
        """Until nothing has passed on the line for quiet seconds."""
        self._wait(timeout, None, line="quiet", ms=_ms(quiet))
        return self._screen()

    def quiet(self, quiet: float, *, timeout: float = DEFAULT_TIMEOUT) -> Screen:
        """Until the screen and the line have been still for quiet seconds."""
        self.request("quiet", ms=_ms(quiet), timeout=_ms(timeout))
        return self._screen()

    # ---- events, pictures, files -------------------------------------------------------------

    def events(self, kinds: Sequence[str] | None = None, count: int | None = None,
               timeout: float | None = None) -> EventStream:
        """A stream of events on a connection of its own (settled, tone, status, carrier, printed,
        line, command, missed); an iterator and a context manager. ``count`` ends it after that
        many; ``timeout`` (s) bounds each wait for the next (:class:`WaitTimeout`)."""
        stream = EventStream(self, kinds, count, timeout)
        self._streams.append(stream)
        return stream

    def snapshot(self, path: str | os.PathLike[str], png: bool = True) -> dict[str, Path]:
        """Writes PATH.png (the screen as the window draws it), PATH.txt and PATH.json; gives the files."""
        target = Path(path)
        if not target.is_absolute():
            target = Path.cwd() / target
        reply = self.request("snapshot", path=str(target), png=png)
        return {kind: Path(p) for kind, p in reply.get("files", {}).items()}

    def start_capture(self, name: str = "capture.bin", timeout: float = DEFAULT_TIMEOUT) -> Path:
        """Switches capture on (Alt-C) into name, relative to the session's working directory."""
        if self.screen().capture_on:  # type: ignore[union-attr]
            raise RequestError("start_capture", "capture is already on", self.last_screen)
        self.key("Alt-C")
        self.wait_text("Capture file name", timeout=timeout)
        self.type(name)
        self.key("Enter")
        self._until(lambda s: s.capture_on, "capture did not come on", timeout)
        self.capture = (self.cwd / name).resolve()
        return self.capture

    def stop_capture(self, timeout: float = DEFAULT_TIMEOUT) -> None:
        """Switches capture off (Alt-C again); the file stays at :attr:`capture`."""
        self.key("Alt-C")
        self._until(lambda s: not s.capture_on, "capture did not go off", timeout)

    def _until(self, test: Any, what: str, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while not test(self.screen()):
            left = deadline - time.monotonic()
            if left <= 0:
                raise WaitTimeout("wait", what, self.last_screen)
            with contextlib.suppress(WaitTimeout):
                self.wait_change(timeout=min(left, 1.0))


class EventStream:
    """Events of one session as they come: ``for event in session.events(): ...``."""

    def __init__(self, session: Session, kinds: Sequence[str] | None, count: int | None,
                 timeout: float | None) -> None:
        self.session = session
        self.left = count
        self.timeout = timeout
        self._conn = _Connection(str(session.socket_path), _REPLY_SLACK)
        body: dict[str, Any] = {"request": "subscribe", "id": 0}
        if kinds is not None:
            body["events"] = list(kinds)
        self._conn.send(body)
        reply = self._conn.receive(_REPLY_SLACK)
        if reply is None or not reply.get("ok", False):
            self.close()
            raise RequestError("subscribe", (reply or {}).get("error", "the socket closed"), session.last_screen)

    def __iter__(self) -> EventStream:
        return self

    def __next__(self) -> Event:
        if self.left is not None and self.left <= 0 or self._conn is None:
            raise StopIteration
        try:
            message = self._conn.receive(self.timeout)
        except socket.timeout:
            raise WaitTimeout("events", f"no event within {self.timeout} s", self.session.last_screen) from None
        except OSError:
            message = None
        if message is None:
            self.close()
            raise StopIteration
        if self.left is not None:
            self.left -= 1
        message = dict(message)
        kind = str(message.pop("event", ""))
        return Event(kind, int(message.pop("time", 0)), message)

    def close(self) -> None:
        """Ends the subscription."""
        if self._conn is not None:
            self._conn.close()
            self._conn = None
        with contextlib.suppress(ValueError):
            self.session._streams.remove(self)

    def __enter__(self) -> EventStream:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
