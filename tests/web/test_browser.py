"""The session in a real browser: Debian's chromium, headless, driven by
selenium, against a headless BRANTEL on the demo host. The canvas is read
pixel by pixel against the control socket's snapshot of the same screen,
which the window's own renderer draws.

    python3 -m pytest tests/web  (BRANTEL_BUILD: the build directory)
"""
import base64
import os
import re
import subprocess
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from web_viewer import Control, urls_from

BUILD = os.environ.get("BRANTEL_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))


class Session:
    """A headless BRANTEL on the demo host with its web server and control socket."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.sock = os.path.join(tmp, "control.sock")
        env = dict(os.environ, BRANTEL_FRONTEND="none", BRANTEL_WEB="127.0.0.1:0", BRANTEL_CONTROL=self.sock,
                   BRANTEL_COM1="exec:" + os.path.join(BUILD, "brantel-demo-host"),
                   BRANTEL_LPT1=os.path.join(tmp, "receipt.txt"))
        self.proc = subprocess.Popen([os.path.join(BUILD, "brantel")], env=env, cwd=tmp,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     text=True)
        self.url, self.watch_url = urls_from(self.proc.stderr)
        self.control = Control(self.sock)

    def ask(self, **request):
        reply = self.control.ask(**request)
        assert reply.get("ok"), (request, reply)
        return reply

    def quiet(self):
        assert not self.ask(request="quiet", ms=300, timeout=5000)["timedOut"]

    def wait_text(self, text, **where):
        return not self.ask(request="wait", text=text, timeout=5000, **where)["timedOut"]

    def snapshot_png(self):
        base = os.path.join(self.tmp, "shot")
        self.ask(request="snapshot", path=base, png=True)
        with open(base + ".png", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def close(self):
        self.control.close()
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture
def session():
    with tempfile.TemporaryDirectory() as tmp:
        s = Session(tmp)
        assert s.wait_text("ORDER ENTRY")
        s.quiet()
        yield s
        s.close()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1000,700",
                "--force-device-scale-factor=1"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


@pytest.fixture
def viewers():
    opened = []

    def open_one(url):
        d = browser()
        opened.append(d)
        d.get(url)
        WebDriverWait(d, 10).until(lambda d: d.execute_script(
            "return document.getElementById('screen').dataset.cursor !== undefined"))
        return d
    yield open_one
    for d in opened:
        d.quit()


# Compares the canvas with the PNG (base64) cell by cell, leaving out the
# cursor's cell (it blinks in the page); gives the number of pixels that differ.
COMPARE = """
const [png, done] = arguments;
const canvas = document.getElementById('screen');
const img = new Image();
img.onload = () => {
  if (img.width !== canvas.width || img.height !== canvas.height) { done(-1); return; }
  const other = document.createElement('canvas');
  other.width = img.width; other.height = img.height;
  const o = other.getContext('2d'); o.drawImage(img, 0, 0);
  const a = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const b = o.getImageData(0, 0, img.width, img.height).data;
  const [cx, cy] = canvas.dataset.cursor.split(',').map(Number);
  const cw = canvas.width / 80, ch = canvas.height / Number(canvas.dataset.rows);
  let diff = 0;
  for (let y = 0; y < canvas.height; ++y)
    for (let x = 0; x < canvas.width; ++x) {
      const inCursor = Math.floor(x / cw) === cx - 1 && Math.floor(y / ch) === cy - 1;
      const i = 4 * (y * canvas.width + x);
      if (!inCursor && (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2])) ++diff;
    }
  done(diff);
};
img.src = 'data:image/png;base64,' + png;
"""


def differing_pixels(driver, session):
    """Pixels of the canvas unlike the snapshot, once the page has caught up."""
    diff = None
    for _ in range(20):
        diff = driver.execute_async_script(COMPARE, session.snapshot_png())
        if diff == 0:
            break
        time.sleep(0.1)
    return diff


def screen_canvas(driver):
    return driver.find_element(By.ID, "screen")


def test_the_canvas_shows_the_screen_as_the_window_draws_it(session, viewers):
    d = viewers(session.url)
    assert differing_pixels(d, session) == 0
    title = d.execute_script("return document.title")
    assert "COM1" in title and "connected" in title


def test_an_order_typed_with_real_keys_reaches_the_host(session, viewers):
    d = viewers(session.url)
    WebDriverWait(d, 5).until(lambda d: screen_canvas(d).get_attribute("data-keyboard") == "mine")
    canvas = screen_canvas(d)
    canvas.send_keys("1042" + Keys.ENTER)
    assert not session.ask(request="wait", cursor={"row": 4, "col": 34}, timeout=5000)["timedOut"]
    session.quiet()
    canvas.send_keys("ACME LTD" + Keys.ENTER)
    assert session.wait_text("ACME LTD", row=4, col=34)
    session.quiet()
    assert differing_pixels(d, session) == 0


def test_holding_alt_shows_the_menu(session, viewers):
    d = viewers(session.url)
    WebDriverWait(d, 5).until(lambda d: screen_canvas(d).get_attribute("data-keyboard") == "mine")
    screen_canvas(d).click()
    ActionChains(d).key_down(Keys.ALT).perform()
    assert session.wait_text("eXit")
    session.quiet()
    assert differing_pixels(d, session) == 0
    ActionChains(d).key_up(Keys.ALT).perform()
    assert session.wait_text("Print", row=25, col=23)


def test_a_read_only_viewer_watches_and_its_keys_are_refused(session, viewers):
    owner = viewers(session.url)
    watcher = viewers(session.watch_url)
    assert differing_pixels(watcher, session) == 0
    before = session.ask(request="screen")["screen"]
    screen_canvas(watcher).send_keys("9")
    WebDriverWait(watcher, 5).until(lambda d: "watching only" in d.find_element(By.ID, "note").text)
    session.quiet()
    assert session.ask(request="screen")["screen"]["rows"] == before["rows"]
    assert watcher.find_element(By.ID, "take").get_attribute("hidden") is not None
    # The owner types; the watcher sees it.
    screen_canvas(owner).send_keys("77")
    assert session.wait_text("77", row=4, col=17)
    session.quiet()
    assert differing_pixels(watcher, session) == 0


def test_a_second_full_viewer_takes_the_keyboard(session, viewers):
    first = viewers(session.url)
    second = viewers(session.url)
    WebDriverWait(second, 5).until(lambda d: "has the keyboard" in d.find_element(By.ID, "keyboard").text)
    second.find_element(By.ID, "take").click()
    WebDriverWait(first, 5).until(lambda d: screen_canvas(d).get_attribute("data-keyboard") == "theirs")
    screen_canvas(first).send_keys("5")
    WebDriverWait(first, 5).until(lambda d: "another viewer" in d.find_element(By.ID, "note").text)
    screen_canvas(second).send_keys("42")
    assert session.wait_text("42", row=4, col=17)


def test_a_wrong_token_is_refused(session, viewers):
    wrong = re.sub(r"t=\w+", "t=" + "0" * 32, session.url)
    d = browser()
    try:
        d.get(wrong)
        assert "403" in d.page_source or "Forbidden" in d.page_source
        assert not d.find_elements(By.ID, "screen")
        # The WebSocket with the wrong token, from the right page, is refused too.
        d.get(session.url)
        closed = d.execute_async_script("""
            const done = arguments[0];
            const ws = new WebSocket('ws://' + location.host + '/ws?t=wrong', 'brantel');
            ws.onopen = () => done('open');
            ws.onerror = () => done('refused');""")
        assert closed == "refused"
    finally:
        d.quit()


def test_the_session_ending_is_shown_in_the_page(session, viewers):
    d = viewers(session.url)
    session.ask(request="key", names=["Alt-X"])
    WebDriverWait(d, 10).until(lambda d: d.find_element(By.ID, "ended").is_displayed())
    assert "session has ended" in d.find_element(By.ID, "ended").text
    assert session.proc.wait(10) == 0, session.proc.stderr.read()
