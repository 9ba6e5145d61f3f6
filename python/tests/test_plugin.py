"""The pytest plugin, run on a suite of its own in a subprocess, as a user runs it."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from brantel.pytest_plugin import test_folder_name
from clean import assert_gone

HERE = Path(__file__).resolve().parent

SUITE = '''
import json, os, pytest
from clean import family

pytestmark = pytest.mark.brantel(line="exec:brantel-demo-host", pace="free")

def record(*sessions):
    with open(os.environ["SESSIONS_FILE"], "a") as f:
        for s in sessions:
            s.wait_text("ORDER ENTRY")
            f.write(json.dumps({"pids": family(s.process.pid), "folder": str(s.folder)}) + "\\n")

def test_order_is_wrong(brantel_session):
    record(brantel_session)
    brantel_session.wait_ready(stable=0.1)
    brantel_session.fill("Name", "WRONG LTD")
    brantel_session.key("F4")
    brantel_session.wait_text("The receipt was sent to the printer.")
    brantel_session.wait_printer_idle()
    assert brantel_session.field("Name").value == "RIGHT LTD"

def test_two_sessions_fail(brantel_factory):
    a, b = brantel_factory(), brantel_factory(pace="line")
    record(a, b)
    a.wait_ready(stable=0.1)
    raise RuntimeError("this test raises")

@pytest.fixture(scope="module")
def pool():
    import brantel
    with brantel.Pool(1, line="exec:brantel-demo-host", pace="free") as p:
        record(*p.sessions)
        yield p

@pytest.fixture
def pooled(pool, request):
    from brantel.pytest_plugin import watch
    with pool.session() as s:
        yield watch(request, s)

def test_pooled_fails(pooled):
    pooled.wait_ready(stable=0.1)
    pooled.fill("Deliver to", "POOLED")
    assert False, "a pooled session's test fails"

@pytest.mark.parametrize("n", [1, 2])
def test_passes(brantel_session, n):
    record(brantel_session)
    brantel_session.wait_text("ORDER ENTRY")
'''


# The plugin by its entry point when pip has installed the package, else from the tree.
CONFTEST = '''
import sys
if "brantel.pytest_plugin" not in sys.modules:
    pytest_plugins = ["brantel.pytest_plugin"]
'''


def run_suite(tmp_path: Path, *options: str) -> tuple[subprocess.CompletedProcess[str], list[dict]]:
    (tmp_path / "test_suite.py").write_text(SUITE)
    (tmp_path / "conftest.py").write_text(CONFTEST)
    sessions = tmp_path / "sessions.jsonl"
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rA",
                          "--brantel-artifacts", str(tmp_path / "artefacts"), *options, "test_suite.py"],
                         cwd=tmp_path, env={**os.environ, "SESSIONS_FILE": str(sessions),
                                                   "PYTHONPATH": os.pathsep.join([str(HERE), os.environ["PYTHONPATH"]])},
                         capture_output=True, text=True, timeout=120)
    recorded = [json.loads(line) for line in sessions.read_text().splitlines()] if sessions.exists() else []
    return run, recorded


@pytest.mark.parametrize("options", [(), ("-n", "2")], ids=["one-process", "xdist"])
def test_a_failed_test_leaves_its_screen_and_journal_and_the_report_says_where(tmp_path, options) -> None:
    run, sessions = run_suite(tmp_path, *options)
    assert run.returncode == 1, run.stdout + run.stderr
    assert "3 failed, 2 passed" in run.stdout, run.stdout
    artefacts = tmp_path / "artefacts"
    wrong = artefacts / test_folder_name("test_suite.py::test_order_is_wrong")
    assert f"BRANTEL artefacts in {wrong}" in run.stdout
    assert "WRONG LTD" in run.stdout  # the last screen, in the report
    assert "WRONG LTD" in (wrong / "screen.txt").read_text()
    screen = json.loads((wrong / "screen.json").read_text())
    assert "WRONG LTD" in json.dumps(screen)
    assert (wrong / "screen.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert " send " in (wrong / "journal.txt").read_text()
    assert "WRONG LTD" in (wrong / "printer.txt").read_text()
    two = artefacts / test_folder_name("test_suite.py::test_two_sessions_fail")
    assert sorted(p.name for p in two.iterdir()) == ["session-1", "session-2"]
    assert all((two / s / "screen.png").is_file() and (two / s / "journal.txt").is_file()
               for s in ("session-1", "session-2"))
    pooled = artefacts / test_folder_name("test_suite.py::test_pooled_fails")
    assert "POOLED" in (pooled / "screen.txt").read_text() and (pooled / "screen.png").is_file()
    assert sorted(p.name for p in artefacts.iterdir()) == sorted([wrong.name, two.name, pooled.name])  # none for a pass
    # Every session ended and its folder went, the failed tests' too.
    assert len(sessions) == 6
    for s in sessions:
        assert_gone(s["pids"], Path(str(s["folder"])))


def test_a_wait_that_times_out_is_reported_at_the_test_s_own_line(tmp_path) -> None:
    # The report points at the test's line and says what was waited for, not the library's insides.
    (tmp_path / "test_waits.py").write_text(
        'import pytest\n'
        'pytestmark = pytest.mark.brantel(line="exec:brantel-demo-host", pace="free")\n'
        'def test_waits_for_what_never_comes(brantel_session):\n'
        '    brantel_session.wait_text("NEVER THERE", timeout=0.2)\n')
    (tmp_path / "conftest.py").write_text(CONFTEST)
    run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
                          "--brantel-artifacts", str(tmp_path / "artefacts"), "test_waits.py"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert run.returncode == 1, run.stdout + run.stderr
    assert '>       brantel_session.wait_text("NEVER THERE", timeout=0.2)' in run.stdout
    assert 'WaitTimeout: wait text="NEVER THERE" after 0.2 s timed out: the text' in run.stdout
    assert "session.py" not in run.stdout, run.stdout


def test_a_test_that_passes_again_takes_its_old_artefacts_away(tmp_path) -> None:
    (tmp_path / "test_again.py").write_text(
        'import os, pytest\n'
        'pytestmark = pytest.mark.brantel(line="exec:brantel-demo-host", pace="free")\n'
        'def test_fails_once(brantel_session):\n'
        '    brantel_session.wait_text("ORDER ENTRY")\n'
        '    assert "FAIL" not in os.environ\n')
    (tmp_path / "conftest.py").write_text(CONFTEST)
    folder = tmp_path / "artefacts" / test_folder_name("test_again.py::test_fails_once")
    for env, status, left in (({"FAIL": "1"}, 1, True), ({}, 0, False)):
        run = subprocess.run([sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
                              "--brantel-artifacts", str(tmp_path / "artefacts"), "test_again.py"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=120,
                             env={k: v for k, v in os.environ.items() if k != "FAIL"} | env)
        assert run.returncode == status, run.stdout + run.stderr
        assert (folder / "screen.txt").is_file() == left


@pytest.mark.parametrize("nodeid, folder", [
    ("tests/test_a.py::test_b", "tests_test_a.py_test_b"),
    ("t.py::C::test[x-1]", "t.py_C_test_x-1"),
    ("t.py::test[a/b c]", "t.py_test_a_b_c"),
])
def test_folder_names_keep_to_safe_characters(nodeid: str, folder: str) -> None:
    assert test_folder_name(nodeid) == folder
