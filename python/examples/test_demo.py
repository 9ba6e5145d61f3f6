"""Testing a forms host with pytest: an order entered on BRANTEL's demo host.

Run it with brantel and brantel-demo-host on PATH (or BRANTEL_BIN naming brantel):

    pytest python/examples/test_demo.py        # add -n 4 (pytest-xdist) to spread it

A failed test leaves the session's last screen (text, JSON, PNG) and its journal
under brantel-artifacts/, in a folder named for the test.
"""

import pytest

pytestmark = pytest.mark.brantel(line="exec:brantel-demo-host")

ORDER = {"Customer no.": "1042", "Name": "ACME LTD", "Deliver to": "1 HIGH ST",
         "Item code": "BOLT-M8", "Quantity": "12"}


def test_the_form_offers_every_field(brantel_session):
    brantel_session.wait_ready()  # the form painted, the cursor in its first field
    labels = [f.label for f in brantel_session.fields()]
    assert labels[:5] == list(ORDER)
    assert brantel_session.fields()[0].has_cursor


def test_an_order_prints_its_receipt(brantel_session):
    s = brantel_session
    s.wait_ready()
    s.fill_form(ORDER)  # each field by its label, as a user tabs to it
    assert s.field("Name").value == "ACME LTD"
    s.key("F4")
    s.wait_text("The receipt was sent to the printer.")
    s.wait_printer_idle()
    receipt = s.printer.read_text()
    assert "Name           ACME LTD" in receipt
    assert "Item code      BOLT-M8" in receipt
    s.key("F10")  # log off
    s.wait_carrier(up=False)


@pytest.mark.brantel(pace="free")  # no bit times: the same order, faster
def test_two_orders_side_by_side(brantel_factory):
    first, second = brantel_factory(), brantel_factory()
    for s, name in ((first, "FIRST LTD"), (second, "SECOND LTD")):
        s.wait_ready()
        s.fill("Name", name)
    assert first.field("Name").value == "FIRST LTD"
    assert second.field("Name").value == "SECOND LTD"
