"""The pytest plugin: BRANTEL sessions as fixtures, and their artefacts when a test fails.

Fixtures:

- ``brantel_session``: one started :class:`brantel.Session`, closed after the test;
- ``brantel_factory``: ``brantel_factory(**session_args)`` starts as many as a test needs.

Both take their arguments from the ``brantel`` marker (on the test, its class or
module; the nearest wins) over the command line's ``--brantel-line``::

    @pytest.mark.brantel(line="exec:brantel-demo-host", pace="free")
    def test_order(brantel_session): ...

When a test fails, each of its sessions leaves its last screen (``screen.txt``,
``screen.json``, ``screen.png``), its journal, printer output, capture file and
output under ``--brantel-artifacts`` (``brantel-artifacts`` unless told),
in a folder named for the test; the failure's report says where. Each pytest-xdist
worker starts its own sessions. A suite that logs on once per worker keeps a
:class:`brantel.Pool` in a session-scoped fixture and hands its tests sessions with
:func:`watch`, so that their artefacts are kept too::

    @pytest.fixture(scope="session")
    def pool():
        with brantel.Pool(2, setup=log_on, line="tcp:host:23") as p:
            yield p

    @pytest.fixture
    def user(pool, request):
        with pool.session() as s:
            yield watch(request, s)
"""

from __future__ import annotations

import contextlib
import re
import shutil
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from .errors import BrantelError
from .session import Session

_SESSIONS = pytest.StashKey[list[Session]]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("brantel", "BRANTEL sessions")
    group.addoption("--brantel-artifacts", metavar="DIR", default=None,
                    help="where a failed test's BRANTEL artefacts go (default: ini brantel_artifacts, "
                         "else brantel-artifacts)")
    group.addoption("--brantel-line", metavar="LINE", default=None,
                    help="the line of sessions whose marker names none (exec:..., tcp:HOST:PORT, a device)")
    group.addoption("--brantel-bin", metavar="PATH", default=None,
                    help="the brantel program (default: $BRANTEL_BIN, else brantel on PATH)")
    parser.addini("brantel_artifacts", "where a failed test's BRANTEL artefacts go", default="brantel-artifacts")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "brantel(**session_args): the arguments of the test's BRANTEL sessions "
                                       "(line, port, speed, printer, journal, env, pace, cwd, ...)")


def _session_args(request: pytest.FixtureRequest) -> dict[str, Any]:
    args: dict[str, Any] = {}
    config = request.config
    if config.getoption("--brantel-line"):
        args["line"] = config.getoption("--brantel-line")
    if config.getoption("--brantel-bin"):
        args["binary"] = config.getoption("--brantel-bin")
    # The farthest marker first, so that the nearest one's arguments win.
    for marker in reversed(list(request.node.iter_markers("brantel"))):
        args.update(marker.kwargs)
    return args


@pytest.fixture
def brantel_factory(request: pytest.FixtureRequest) -> Iterator[Callable[..., Session]]:
    """Starts sessions: ``brantel_factory(**session_args)`` over the marker's arguments."""
    base = _session_args(request)
    made = request.node.stash.setdefault(_SESSIONS, [])

    def make(**session_args: Any) -> Session:
        s = Session(**{**base, **session_args})
        made.append(s)
        return s

    yield make
    for s in reversed(made):
        s.close()


@pytest.fixture
def brantel_session(brantel_factory: Callable[..., Session]) -> Session:
    """A started BRANTEL session, with the ``brantel`` marker's arguments."""
    return brantel_factory()


def watch(request: pytest.FixtureRequest | pytest.Item, session: Session) -> Session:
    """Keeps a session that the test did not start (from a Pool, or a fixture of a wider
    scope) for its artefacts: should the test fail, they are saved as for its own."""
    item = request.node if isinstance(request, pytest.FixtureRequest) else request
    sessions = item.stash.setdefault(_SESSIONS, [])
    if session not in sessions:
        sessions.append(session)
    return session


def _artifacts_root(config: pytest.Config) -> Path:
    chosen = config.getoption("--brantel-artifacts") or config.getini("brantel_artifacts")
    return Path(config.invocation_params.dir, chosen)


def test_folder_name(nodeid: str) -> str:
    """A folder name for a test: its node id with every run of awkward characters as one '_'."""
    return re.sub(r"[^A-Za-z0-9.=-]+", "_", nodeid).strip("_") or "test"


test_folder_name.__test__ = False  # type: ignore[attr-defined]


def save_artifacts(session: Session, folder: Path) -> list[Path]:
    """Writes a session's last screen (text, JSON, PNG) and copies its files into folder."""
    folder.mkdir(parents=True, exist_ok=True)
    saved: list[Path] = []
    shot = False
    if session.alive:
        with contextlib.suppress(BrantelError, OSError, ValueError):
            session.screen()  # the screen as it is now, for the report too
            saved += session.snapshot(folder / "screen").values()
            shot = True
    if not shot and session.last_screen is not None:
        # The program has gone: the last screen a reply carried, without its picture.
        (folder / "screen.txt").write_text(session.last_screen.text + "\n")
        (folder / "screen.json").write_text(session.last_screen.to_json() + "\n")
        saved += [folder / "screen.txt", folder / "screen.json"]
    for source, name in ((session.journal, "journal.txt"), (session.printer, "printer.txt"),
                         (session.capture, "capture.bin"), (session.output_path, "output.txt")):
        if source is not None and source.is_file():
            with contextlib.suppress(OSError):
                saved.append(Path(shutil.copyfile(source, folder / name)))
    return sorted(saved)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[None]:
    outcome = yield
    report: pytest.TestReport = outcome.get_result()  # type: ignore[attr-defined]
    sessions = item.stash.get(_SESSIONS, [])
    if not sessions:
        return
    root = _artifacts_root(item.config) / test_folder_name(item.nodeid)
    if report.passed and report.when == "call":
        # What an earlier run of this test left would read as this run's failure.
        shutil.rmtree(root, ignore_errors=True)
    if not (report.failed and report.when in ("setup", "call")):
        return
    shutil.rmtree(root, ignore_errors=True)
    lines = [f"BRANTEL artefacts in {root}"]
    for n, session in enumerate(sessions, 1):
        folder = root if len(sessions) == 1 else root / f"session-{n}"
        saved = save_artifacts(session, folder)
        lines.append(f"  {folder}: " + ", ".join(p.name for p in saved))
        if session.last_screen is not None:
            lines += ["  the last screen:"] + ["    |" + r.rstrip() for r in session.last_screen.rows]
    report.sections.append(("brantel", "\n".join(lines)))
    item.user_properties.append(("brantel_artifacts", str(root)))
