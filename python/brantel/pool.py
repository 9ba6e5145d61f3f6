"""Sessions started side by side and handed out, one at a time each."""

from __future__ import annotations

import contextlib
import queue
import threading
from collections.abc import Callable, Iterator
from typing import Any

from .errors import BrantelError
from .session import Session


class Pool:
    """n sessions started at once, all with the same arguments (those of :class:`Session`).

    ``setup(session)`` runs once for each new session (a log-on, say).
    :meth:`acquire` hands one out, :meth:`release` takes it back; a session
    whose program has ended is replaced when it comes back. ``with
    pool.session() as s:`` does both. The pool is a context manager: leaving
    it closes every session.
    """

    def __init__(self, n: int, setup: Callable[[Session], Any] | None = None, **session_args: Any) -> None:
        if n < 1:
            raise ValueError("a pool holds at least one session")
        self.size = n
        self.setup = setup
        self.session_args = {k: v for k, v in session_args.items() if k != "wait"}
        self.sessions: list[Session] = []
        self._free: queue.SimpleQueue[Session] = queue.SimpleQueue()
        self._lock = threading.Lock()
        self._closed = False
        try:
            # Every program starts before the first is waited for; each is
            # the pool's at once, so that a start that fails ends the others.
            for _ in range(n):
                self.sessions.append(Session(**self.session_args, wait=False))
            started = list(self.sessions)
            for s in started:
                s.wait_started()
                if setup is not None:
                    setup(s)
        except BaseException:
            self.close()
            raise
        for s in started:
            self._free.put(s)

    def _fresh(self) -> Session:
        s = Session(**self.session_args)
        try:
            if self.setup is not None:
                self.setup(s)
        except BaseException:
            s.close()
            raise
        return s

    def acquire(self, timeout: float | None = None) -> Session:
        """A free session; waits up to timeout seconds (forever unless told) for one."""
        if self._closed:
            raise BrantelError("the pool is closed")
        try:
            return self._free.get(timeout=timeout)
        except queue.Empty:
            raise BrantelError(f"no session of the pool came free within {timeout} s") from None

    def release(self, session: Session) -> None:
        """Gives a session back; one whose program has ended is replaced by a new one."""
        if self._closed:
            session.close()
            return
        if not session.alive:
            with self._lock:
                session.close()
                self.sessions.remove(session)
                session = self._fresh()
                self.sessions.append(session)
        self._free.put(session)

    @contextlib.contextmanager
    def session(self, timeout: float | None = None) -> Iterator[Session]:
        """``with pool.session() as s:`` a session for the block."""
        s = self.acquire(timeout)
        try:
            yield s
        finally:
            self.release(s)

    def close(self) -> None:
        """Closes every session, side by side."""
        self._closed = True
        threads = [threading.Thread(target=s.close) for s in self.sessions]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def __len__(self) -> int:
        return self.size

    def __enter__(self) -> Pool:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
