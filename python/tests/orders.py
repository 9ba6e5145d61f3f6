"""Orders for the demo host, each different, and the receipt each must print."""

from __future__ import annotations

import brantel

DEMO = "exec:brantel-demo-host"
ITEMS = ["BOLT-M8", "NUT-M8", "WASHER", "SCREW-4", "HINGE-L", "BRACKET", "RIVET-3", "PIN-10"]


def order(n: int) -> list[tuple[str, str]]:
    """Order n: its fields by label, in the form's order."""
    return [("Customer no.", f"{1000 + n}"), ("Name", f"CUSTOMER {n:03d}"), ("Deliver to", f"{n} HIGH ST"),
            ("Item code", ITEMS[n % len(ITEMS)]), ("Quantity", str(n + 1))]


def enter_order(s: brantel.Session, n: int) -> None:
    """Waits for the form, fills order n by its labels and prints its receipt."""
    s.wait_ready(stable=0.3, timeout=30)
    s.fill_form(order(n), timeout=30)
    s.key("F4")
    s.wait_text("The receipt was sent to the printer.", timeout=30)
    s.wait_printer_idle(timeout=30)


def receipt_lines(n: int) -> list[str]:
    """The lines order n's receipt must hold, as the printer file has them."""
    return [f"{label:<15}{value}" for label, value in order(n)]


def check_receipt(s: brantel.Session, n: int) -> None:
    assert s.printer is not None
    printed = s.printer.read_text().splitlines()
    missing = [line for line in receipt_lines(n) if line not in printed]
    assert not missing, f"order {n}: not on the receipt {missing}; it reads {printed}"
