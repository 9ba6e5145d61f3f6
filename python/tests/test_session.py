"""The library against real headless sessions on the demo host."""

from __future__ import annotations

import json
import shutil
import socket
import tempfile
import time
from collections.abc import Iterator

import pytest

import brantel
from orders import DEMO, check_receipt, enter_order, order

# The demo host's form: each field's label, row, column and length.
FORM = [("Customer no.", 4, 17, 6), ("Name", 4, 34, 30), ("Deliver to", 6, 17, 50), ("Item code", 9, 17, 8),
        ("Quantity", 9, 40, 4), ("Item code", 10, 17, 8), ("Quantity", 10, 40, 4), ("Item code", 11, 17, 8),
        ("Quantity", 11, 40, 4), ("Notes", 14, 17, 60)]


@pytest.fixture(scope="module")
def form() -> Iterator[brantel.Session]:
    """One session on the demo's form for the tests that only read it or are refused."""
    with brantel.Session(line=DEMO, pace="free") as s:
        s.wait_ready(stable=0.2)
        yield s


def test_the_form_reads_as_the_host_painted_it(form: brantel.Session) -> None:
    fields = form.fields()
    assert [(f.label, f.row, f.col, f.length) for f in fields[:len(FORM)]] == FORM
    assert [f.index for f in fields] == list(range(len(fields)))
    assert [f.has_cursor for f in fields].count(True) == 1 and fields[0].has_cursor
    assert all(f.text == " " * f.length and f.value == "" for f in fields[:len(FORM)])
    screen = form.screen()
    assert screen is not None and screen.cursor == (4, 17)
    assert "ORDER ENTRY" in screen and screen.find("ORDER ENTRY") == (1, 66)
    assert screen.row(1).strip().startswith("BRANTEL DEMO STORES")
    label, field = screen.cell(4, 3), screen.cell(4, 17)
    assert (label.char, label.protected) == ("C", True)
    assert (field.char, field.protected) == (" ", False)
    assert form.field("Deliver to").index == 2 and form.field(3).label == "Item code"
    assert form.read(1, 66, 1, 11) == "ORDER ENTRY"
    assert form.read(1, 3, 2, 19).split("\n") == ["BRANTEL DEMO STORES", "=" * 19]
    assert json.loads(screen.to_json())["generation"] == screen.generation


def test_a_screen_asked_since_its_generation_is_none_until_it_changes(form: brantel.Session) -> None:
    screen = form.screen()
    assert screen is not None
    assert form.screen(since=screen.generation) is None
    form.key("F2")  # the host moves the cursor to the next field
    after = form.wait_change(screen.generation)
    assert after.generation > screen.generation
    assert form.screen(since=screen.generation) is not None
    form.key("Shift-F2")
    form.wait_cursor(4, 17)


@pytest.mark.parametrize("which, text, error", [
    ("Telephone", "0123", "no field has the label"),
    ("Customer no.", "1234567", "holds 6"),
    (99, "x", "field"),
])
def test_a_fill_the_form_cannot_take_is_refused_with_nothing_typed(form: brantel.Session, which: str | int,
                                                                   text: str, error: str) -> None:
    before = form.fields()
    with pytest.raises(brantel.RequestError) as refused:
        form.fill(which, text)
    assert error in refused.value.error
    assert refused.value.screen is not None and "ORDER ENTRY" in refused.value.screen
    assert form.fields() == before


@pytest.mark.parametrize("wait, failed, asked", [
    (lambda s: s.wait_text("NOT ON THE FORM", timeout=0.2), "text", 'wait text="NOT ON THE FORM" after 0.2 s'),
    (lambda s: s.wait_text("ORDER ENTRY", 2, 1, timeout=0.2), "text", 'text="ORDER ENTRY" row=2 col=1'),
    (lambda s: s.wait_cursor(24, 80, timeout=0.2), "cursor", 'cursor={"row": 24, "col": 80}'),
    (lambda s: s.wait_regex(r"ORDER\s+\d+", timeout=0.2), "pattern", 'regex="ORDER\\\\s+\\\\d+"'),
    (lambda s: s.wait_regex("ORDER", area=(4, 1, 3, 80), timeout=0.2), "pattern", '"rows": 3, "cols": 80}'),
    (lambda s: s.wait_change(timeout=0.2), "change", "change="),
    (lambda s: s.wait_carrier(up=False, timeout=0.2), "carrier", 'carrier="down"'),
], ids=["text", "text-at", "cursor", "regex", "regex-area", "change", "carrier"])
def test_a_wait_that_times_out_says_what_failed_and_carries_the_screen(form: brantel.Session, wait, failed,
                                                                       asked) -> None:
    with pytest.raises(brantel.WaitTimeout) as timed_out:
        wait(form)
    assert failed in timed_out.value.failed
    assert asked in str(timed_out.value).splitlines()[0]  # what was waited for, beside why it failed
    assert timed_out.value.screen is not None and "ORDER ENTRY" in timed_out.value.screen
    assert "ORDER ENTRY" in str(timed_out.value)  # the screen is in the message, for pytest's report


def test_waits_that_hold_give_what_they_found(form: brantel.Session) -> None:
    match = form.wait_regex(r"ORDER (\w+)", area=(1, 60, 1, 21))
    assert (match.text, match.row, match.col, match.groups) == ("ORDER ENTRY", 1, 66, ["ENTRY"])
    assert form.wait_field(0).cursor == (4, 17)
    assert form.wait_field((4, 20)).cursor == (4, 17)
    assert form.wait_text("ORDER ENTRY", 1, 66, stable=0.1).generation == form.generation
    form.wait_carrier(up=True)
    form.wait_printer_idle()
    form.wait_line_quiet(0.1)
    form.quiet(0.1)


def test_an_order_entered_by_labels_prints_its_receipt() -> None:
    with brantel.Session(line=DEMO, keep=True) as s:
        enter_order(s, 7)
        check_receipt(s, 7)
        assert s.fields()[4].value == order(7)[4][1]
        assert s.journal is not None and " send " in s.journal.read_text()
        s.key("F10")  # the host logs off and the line ends
        with pytest.raises(brantel.LineGone):
            s.wait_text("NEVER THERE", timeout=10)
        status = s.close()
        output = s.output_text()  # kept: what it said as it ended too
        shutil.rmtree(s.folder)
        assert (status, output) == (0, "")  # Alt-X ends it, with nothing said


def test_keys_text_and_held_shifts_reach_the_host() -> None:
    with brantel.Session(line=DEMO, pace="free") as s:
        s.wait_ready(stable=0.2)
        s.type("42")
        s.wait_text("42", 4, 17)
        s.key("Tab")
        s.wait_cursor(4, 34)
        with s.held("Alt"):  # the terminal's own menu on the status line
            assert "Capture" in s.wait_change().status or "Capture" in s.quiet(0.1).status
        assert "Capture" not in s.quiet(0.1).status
        s.key("Shift-F1")  # the host clears the form
        s.wait_text("      ", 4, 17)


def test_events_come_as_the_host_and_the_terminal_do_things() -> None:
    with brantel.Session(line=DEMO) as s:
        s.wait_ready(stable=0.1)
        with s.events(["tone", "settled", "printed"], timeout=10) as events:
            s.key("F5")  # the demo host beeps
            kinds = set()
            for event in events:
                kinds.add(event.kind)
                assert event.time >= 0
                if event.kind == "tone":
                    assert event["hz"] > 0
                    break
            s.key("F4")
            printed = next(e for e in events if e.kind == "printed")
            assert printed["path"] == str(s.printer) and printed["size"] > 0


def test_an_event_stream_goes_on_after_a_wait_for_the_next_timed_out() -> None:
    with brantel.Session(line=DEMO) as s:
        s.wait_ready(stable=0.1)
        with s.events(["tone"], timeout=0.2) as events:
            for _ in range(2):
                with pytest.raises(brantel.WaitTimeout):
                    next(events)
            s.key("F5")  # the demo host beeps
            assert next(events).kind == "tone"


def test_a_snapshot_is_a_picture_the_rows_and_the_json() -> None:
    with brantel.Session(line=DEMO, pace="free") as s:
        s.wait_ready(stable=0.1)
        files = s.snapshot(s.folder / "shot")
        assert set(files) == {"png", "text", "json"}
        assert files["png"].read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        assert "ORDER ENTRY" in files["text"].read_text()
        assert "rows" in json.loads(files["json"].read_text()).get("screen", json.loads(files["json"].read_text()))


def test_capture_writes_what_the_line_brings_to_its_file() -> None:
    with brantel.Session(line=DEMO, pace="free") as s:
        s.wait_ready(stable=0.1)
        path = s.start_capture("order.cap")
        assert path == s.folder / "order.cap" and s.capture == path
        s.key("F1")  # the host writes its help
        s.wait_text("F3 lists the stock")
        s.stop_capture()
        assert b"F3 lists the stock" in path.read_bytes()


def test_a_program_that_cannot_start_leaves_nothing_and_says_why(tmp_path, monkeypatch) -> None:
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(brantel.StartError, match="cannot find"):
        brantel.Session(binary=tmp_path / "no-brantel")
    assert list(tmp_path.iterdir()) == []
    # A port with nothing wired: the program answers on its socket, then ends.
    with brantel.Session(line="none") as s:
        assert s.process.wait(10) == 1
        with pytest.raises(brantel.SessionEnded, match="exit status 1: Can't find port number 1"):
            s.wait_text("ORDER ENTRY")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kind, said", [("tcp", "refused"), ("rfc2217", "refused; retrying")])
def test_why_a_line_failed_is_in_what_brantel_said(kind: str, said: str) -> None:
    # Headless, nobody gets a terminal back to be told later: the failure is said as it happens,
    # for the artefacts and SessionEnded's message.
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        wiring = f"{kind}:127.0.0.1:{probe.getsockname()[1]}"  # nobody listens there
    with brantel.Session(line=wiring, pace="free") as s:
        with s.events(["line"], timeout=5) as events:
            for event in events:
                if event.data.get("text") == said:
                    break
        deadline = time.monotonic() + 5  # the front end hears of it after the socket's subscribers
        while not s.output_text() and time.monotonic() < deadline:
            time.sleep(0.01)
        assert s.output_text() == f"brantel: COM1 ({wiring}): {said}\n"
