"""A session ends cleanly however the code that used it ends."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import brantel
from clean import assert_gone, family, running
from orders import DEMO


class Boom(Exception):
    pass


def test_a_block_that_raises_leaves_no_process_socket_or_folder() -> None:
    with pytest.raises(Boom):
        with brantel.Session(line=DEMO) as s:
            s.wait_text("ORDER ENTRY")
            pids = family(s.process.pid)
            assert len(pids) >= 2  # BRANTEL and the host it runs
            raise Boom()
    assert_gone(pids, s.folder)


def test_a_program_that_does_not_leave_on_alt_x_is_ended() -> None:
    with brantel.Session(line=DEMO) as s:
        s.wait_text("ORDER ENTRY")
        pids = family(s.process.pid)
        s.process.send_signal(signal.SIGSTOP)  # it hears no Alt-X now
        status = s.close(timeout=0.5)
    assert status is not None and status != 0
    assert_gone(pids, s.folder)


def test_a_program_that_died_is_closed_quietly() -> None:
    s = brantel.Session(line=DEMO)
    s.wait_text("ORDER ENTRY")
    pids = family(s.process.pid)
    s.process.kill()
    s.process.wait()
    with pytest.raises(brantel.SessionEnded):
        s.screen()
    s.close()
    s.close()  # twice is harmless
    assert_gone(pids, s.folder)


def test_a_pool_that_fails_to_start_ends_what_it_started(tmp_path) -> None:
    def setup(s: brantel.Session) -> None:
        s.wait_text("ORDER ENTRY")
        started.append(s)
        pids.extend(family(s.process.pid))
        if len(started) == 3:
            raise Boom()

    started: list[brantel.Session] = []
    pids: list[int] = []
    with pytest.raises(Boom):
        brantel.Pool(4, setup=setup, line=DEMO, pace="free")
    assert len(started) == 3
    for s in started:
        assert_gone(pids, s.folder)


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["SIGTERM", "SIGKILL"])
def test_a_driver_that_is_killed_leaves_no_process_socket_or_folder(sig) -> None:
    # As when a CI job's time limit or `timeout` ends the test run: no finally block runs.
    driver = subprocess.Popen([sys.executable, "-c", f"""
import json, time, brantel, brantel.session
from clean import family
kept = brantel.Session(line={DEMO!r}, keep=True)
for s in (brantel.Session(line={DEMO!r}), brantel.Session(line={DEMO!r}, pace="free"), kept):
    s.wait_text("ORDER ENTRY")
    print(json.dumps({{"pids": family(s.process.pid), "folder": str(s.folder), "keep": s.keep,
                       "reaper": brantel.session._Reaper._process.pid}}), flush=True)
time.sleep(60)
"""], stdout=subprocess.PIPE, text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(
        [str(Path(__file__).parent), os.environ.get("PYTHONPATH", "")])})
    try:
        assert driver.stdout is not None
        sessions = [json.loads(driver.stdout.readline()) for _ in range(3)]
    finally:
        driver.send_signal(sig)
        driver.wait()
    kept = sessions.pop()
    deadline = time.monotonic() + 10
    while running(kept["reaper"]) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not running(kept["reaper"])  # its work done, the reaper has gone too
    for s in sessions:
        assert_gone(s["pids"], Path(s["folder"]))
    assert_gone(kept["pids"], Path("/nonexistent"))
    assert Path(kept["folder"]).is_dir()  # keep=True keeps the folder even so
    subprocess.run(["rm", "-rf", kept["folder"]], check=True)


def test_a_pool_whose_program_cannot_be_started_ends_those_it_had(monkeypatch) -> None:
    made: list[brantel.Session] = []
    real = brantel.Session

    def session(**args) -> brantel.Session:
        if len(made) == 2:
            raise OSError("fork: no more processes")  # the third program, as on a machine that is full
        made.append(real(**args))
        return made[-1]

    monkeypatch.setattr(brantel.pool, "Session", session)
    with pytest.raises(OSError):
        brantel.Pool(4, line=DEMO, pace="free")
    assert len(made) == 2
    for s in made:
        assert_gone(family(s.process.pid), s.folder)
