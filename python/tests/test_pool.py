"""A pool of sessions, each entering its own order at the same time."""

from __future__ import annotations

from concurrent.futures import ThreadPoolExecutor

import brantel
from clean import assert_gone, family
from orders import DEMO, check_receipt, enter_order

SESSIONS = 20


def test_twenty_sessions_enter_twenty_orders_at_once_and_every_receipt_is_right() -> None:
    with brantel.Pool(SESSIONS, line=DEMO) as pool:
        assert len({s.process.pid for s in pool.sessions}) == SESSIONS
        pids: list[int] = []

        def one(n: int) -> int:
            with pool.session(timeout=60) as s:
                enter_order(s, n)
                check_receipt(s, n)
                pids.extend(family(s.process.pid))
                return s.process.pid

        with ThreadPoolExecutor(SESSIONS) as workers:
            pids = list(workers.map(one, range(SESSIONS)))
        assert len(set(pids)) == SESSIONS  # each order on a session of its own
        sessions = list(pool.sessions)
    for s in sessions:
        assert_gone(pids, s.folder)


def test_a_session_given_back_dead_is_replaced() -> None:
    with brantel.Pool(2, line=DEMO, pace="free") as pool:
        s = pool.acquire()
        s.process.kill()
        s.process.wait()
        pool.release(s)
        assert s not in pool.sessions and len(pool.sessions) == 2
        for _ in range(2):
            with pool.session() as t:
                assert t.alive and "ORDER ENTRY" in t.wait_text("ORDER ENTRY")
