"""The exceptions of the brantel package. Each carries the screen when there was one."""

from __future__ import annotations

from .screen import Screen


class BrantelError(Exception):
    """Something went wrong with a BRANTEL session."""

    def __init__(self, message: str, screen: Screen | None = None) -> None:
        super().__init__(message)
        self.message = message
        self.screen = screen

    def __str__(self) -> str:
        if self.screen is None:
            return self.message
        rows = "\n".join("  |" + r.rstrip() for r in self.screen.rows)
        return f"{self.message}\nthe screen (generation {self.screen.generation}):\n{rows}"


class StartError(BrantelError):
    """BRANTEL did not start, or its control socket did not answer in time."""


class SessionEnded(BrantelError):
    """BRANTEL ended (or closed the socket) while a request was under way."""


class RequestError(BrantelError):
    """The control socket refused a request (a bad argument, an unknown label, a text too long)."""

    def __init__(self, request: str, error: str, screen: Screen | None = None) -> None:
        super().__init__(f"{request}: {error}", screen)
        self.request = request
        self.error = error


class WaitTimeout(BrantelError):
    """A wait ran out of time; ``failed`` says which condition did not hold."""

    def __init__(self, request: str, failed: str, screen: Screen | None = None, asked: str = "") -> None:
        super().__init__(f"{request}{' ' + asked if asked else ''} timed out: {failed}", screen)
        self.request = request
        self.failed = failed


class LineGone(BrantelError):
    """The line went away (the carrier dropped, the host ended) during a wait."""

    def __init__(self, request: str, why: str, screen: Screen | None = None) -> None:
        super().__init__(f"{request}: {why}", screen)
        self.request = request
        self.why = why
