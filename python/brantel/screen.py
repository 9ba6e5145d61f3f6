"""What the control socket reports, as small dataclasses.

Rows and columns count from 1, as the terminal's window does: row 1 is the
top row, ``Screen.rows[0]``.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any


@dataclass(frozen=True)
class Cell:
    """One character cell of the screen."""

    row: int
    col: int
    char: str
    attribute: int
    protected: bool


@dataclass(frozen=True)
class Screen:
    """The screen as one reply gave it: rows of text, attributes, protection and the cursor."""

    rows: list[str]
    attributes: list[list[int]]
    protected: list[list[bool]]
    cursor_row: int
    cursor_col: int
    cursor_visible: bool
    status: str
    row_count: int
    window_rows: int
    view: str
    printer_on: bool
    capture_on: bool
    lines: list[dict[str, Any]]
    generation: int
    raw: dict[str, Any] = field(repr=False, compare=False)

    @classmethod
    def from_json(cls, screen: dict[str, Any], generation: int) -> Screen:
        """Builds a Screen from a reply's ``screen`` object and its ``generation``."""
        cursor = screen.get("cursor", {})
        return cls(
            rows=list(screen.get("rows", [])),
            attributes=screen.get("attributes", []),
            protected=screen.get("protected", []),
            cursor_row=int(cursor.get("row", 0)),
            cursor_col=int(cursor.get("col", 0)),
            cursor_visible=bool(cursor.get("visible", True)),
            status=screen.get("status", ""),
            row_count=int(screen.get("rowCount", len(screen.get("rows", [])))),
            window_rows=int(screen.get("windowRows", 0)),
            view=screen.get("view", ""),
            printer_on=bool(screen.get("printer", False)),
            capture_on=bool(screen.get("capture", False)),
            lines=list(screen.get("lines", [])),
            generation=generation,
            raw=screen,
        )

    @property
    def text(self) -> str:
        """Every row, joined by line feeds (trailing blanks kept)."""
        return "\n".join(self.rows)

    @property
    def cursor(self) -> tuple[int, int]:
        """The cursor as (row, col)."""
        return (self.cursor_row, self.cursor_col)

    def row(self, row: int) -> str:
        """The text of one row, counted from 1."""
        return self.rows[row - 1]

    def cell(self, row: int, col: int) -> Cell:
        """The cell at (row, col), counted from 1."""
        r, c = row - 1, col - 1
        return Cell(row, col, self.rows[r][c], self.attributes[r][c], bool(self.protected[r][c]))

    def find(self, text: str) -> tuple[int, int] | None:
        """Where text first stands on one row, as (row, col), or None."""
        for r, line in enumerate(self.rows):
            c = line.find(text)
            if c >= 0:
                return (r + 1, c + 1)
        return None

    def __contains__(self, text: object) -> bool:
        return isinstance(text, str) and self.find(text) is not None

    def to_json(self) -> str:
        """The screen as the socket gave it, with its generation, as JSON text."""
        return json.dumps({"generation": self.generation, "screen": self.raw}, indent=1)

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class Field:
    """An input field: a run of unprotected cells, with the protected text that labels it."""

    index: int
    row: int
    col: int
    length: int
    text: str
    attribute: int
    label: str
    has_cursor: bool = False

    @classmethod
    def from_json(cls, f: dict[str, Any], cursor_field: int | None = None) -> Field:
        """Builds a Field from one entry of a ``fields`` reply."""
        return cls(index=int(f["index"]), row=int(f["row"]), col=int(f["col"]), length=int(f["length"]),
                   text=f["text"], attribute=int(f["attribute"]), label=f.get("label", ""),
                   has_cursor=cursor_field is not None and cursor_field == f["index"])

    @property
    def value(self) -> str:
        """The field's text without its trailing blanks."""
        return self.text.rstrip(" ")


@dataclass(frozen=True)
class Match:
    """Where a pattern matched on the screen."""

    text: str
    row: int
    col: int
    groups: list[str | None]


@dataclass(frozen=True)
class Filled:
    """The outcome of a fill: the field as it now reads and where the cursor ended."""

    field: Field
    presses: int
    cursor_row: int
    cursor_col: int
    cursor_field: int | None


@dataclass(frozen=True)
class Event:
    """One event of a subscription: its kind, its time (ms) and the rest of its data."""

    kind: str
    time: int
    data: dict[str, Any]

    def __getitem__(self, key: str) -> Any:
        return self.data[key]

    def get(self, key: str, default: Any = None) -> Any:
        """A datum of the event, or default."""
        return self.data.get(key, default)
