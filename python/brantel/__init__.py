"""Drive BRANTEL, the block-mode terminal, from Python: sessions, forms, waits, screenshots.

    import brantel

    with brantel.Session(line="exec:brantel-demo-host") as s:
        s.wait_ready()
        s.fill("Customer no.", "1042")
        s.key("F4")

The pytest plugin (``brantel.pytest_plugin``, loaded by its entry point)
adds the ``brantel_session`` and ``brantel_factory`` fixtures and the
``brantel`` marker; ``brantel.pytest_plugin.watch`` keeps a pooled session's
artefacts for a failed test.
"""

from .errors import BrantelError, LineGone, RequestError, SessionEnded, StartError, WaitTimeout
from .pool import Pool
from .screen import Cell, Event, Field, Filled, Match, Screen
from .session import DEFAULT_TIMEOUT, EventStream, Session, find_brantel

__all__ = [
    "BrantelError", "Cell", "DEFAULT_TIMEOUT", "Event", "EventStream", "Field", "Filled", "LineGone", "Match",
    "Pool", "RequestError", "Screen", "Session", "SessionEnded", "StartError", "WaitTimeout", "find_brantel",
]
__version__ = "3.9"
