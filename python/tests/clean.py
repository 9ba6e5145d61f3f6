"""Checks that a session left nothing behind: no process, no socket, no folder."""

from __future__ import annotations

import time
from collections.abc import Iterable
from pathlib import Path


def _stat(pid: int) -> list[str] | None:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2:].split()


def running(pid: int) -> bool:
    """True while pid is a process that has not ended (a zombie has)."""
    stat = _stat(pid)
    return stat is not None and stat[0] not in "ZX"


def family(pid: int) -> list[int]:
    """pid and every process descended from it (BRANTEL and the hosts it runs)."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit() and (stat := _stat(int(entry.name))) is not None:
            children.setdefault(int(stat[1]), []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def assert_gone(pids: Iterable[int], folder: Path, grace: float = 5.0) -> None:
    """Every one of pids has ended; the session's folder and socket are gone."""
    deadline = time.monotonic() + grace
    while (left := [p for p in pids if running(p)]) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not left, f"processes still run: {left}"
    assert not (folder / "control.sock").exists() and not folder.exists(), f"{folder} is still there"
