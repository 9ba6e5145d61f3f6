"use strict";
// Draws the PC's screen as the window does: each cell's glyph from the
// console font the server sends, the colours of its attribute, blinking
// text and the cursor at the adapter's rates. Keys go to the server by
// their place (code) and what the layout makes of them (key).
(function () {
  const canvas = document.getElementById("screen");
  const ctx = canvas.getContext("2d", { alpha: false });
  const el = (id) => document.getElementById(id);
  const token = new URLSearchParams(location.search).get("t") || "";
  const COLUMNS = 80;
  let setup = null, glyphs = null, image = null, pixels = null;
  let cells = new Uint8Array(0), rows = 0;
  let cursor = [1, 1, false];
  let phase = { cursorOn: true, textOn: true };
  let me = 0, watchOnly = true, holder = null, ended = false;
  const start = performance.now();

  function hexBytes(hex) {
    const out = new Uint8Array(hex.length / 2);
    for (let i = 0; i < out.length; ++i) out[i] = parseInt(hex.substr(2 * i, 2), 16);
    return out;
  }

  // The adapter counts frames: the cursor toggles every 8, blinking text every 16.
  function phaseAt(ms) {
    const frame = Math.floor(ms * setup.hz / 1000);
    return { cursorOn: Math.floor(frame / 8) % 2 === 0, textOn: Math.floor(frame / 16) % 2 === 0 };
  }

  function resize() {
    const [w, h] = setup.cell;
    canvas.width = COLUMNS * w;
    canvas.height = setup.rows * h;
    image = ctx.createImageData(canvas.width, canvas.height);
    pixels = new Uint32Array(image.data.buffer);
  }

  // 0xRRGGBB as the canvas's bytes (R, G, B, A in memory: little-endian ABGR).
  function abgr(rgb) { return (0xFF000000 | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF)) >>> 0; }

  function drawCell(i) {
    if (!setup || i >= rows * COLUMNS) return;
    const [w, h] = setup.cell;
    const ch = cells[2 * i], attr = cells[2 * i + 1];
    const look = setup.looks[(attr & 0x80) && !phase.textOn ? 256 + attr : attr];
    const fg = abgr(look[0]), bg = abgr(look[1]), underline = look[2];
    const x = i % COLUMNS, y = Math.floor(i / COLUMNS);
    const cursorHere = cursor[2] && phase.cursorOn && cursor[0] === x + 1 && cursor[1] === y + 1;
    const ninth = ch >= 0xC0 && ch <= 0xDF;
    const width = canvas.width;
    let at = y * h * width + x * w;
    for (let line = 0; line < h; ++line, at += width) {
      const bits = glyphs[ch * h + line];
      const solid = (underline && line === h - 1) ||
                    (cursorHere && line >= setup.cursor[0] && line <= setup.cursor[1]);
      for (let dot = 0; dot < w; ++dot) {
        const on = solid || (dot < 8 ? (bits & (0x80 >> dot)) !== 0 : ninth && (bits & 1) !== 0);
        pixels[at + dot] = on ? fg : bg;
      }
    }
  }

  function drawAll() {
    for (let i = 0; i < rows * COLUMNS; ++i) drawCell(i);
    ctx.putImageData(image, 0, 0);
  }

  function showCursor() { canvas.dataset.cursor = cursor.join(","); }

  function cursorCell() { return (cursor[1] - 1) * COLUMNS + (cursor[0] - 1); }

  function setCursor(c) {
    const old = cursorCell();
    cursor = c;
    showCursor();
    drawCell(old);
    drawCell(cursorCell());
  }

  function blink() {
    if (setup) {
      const now = phaseAt(performance.now() - start);
      if (now.textOn !== phase.textOn) {
        phase = now;
        drawAll();
      } else if (now.cursorOn !== phase.cursorOn) {
        phase = now;
        drawCell(cursorCell());
        ctx.putImageData(image, 0, 0);
      }
    }
    setTimeout(blink, 10);
  }

  function showKeyboard() {
    const mine = holder === me && !watchOnly;
    el("keyboard").textContent = watchOnly ? "watching only" :
      mine ? "you have the keyboard" : holder === null ? "nobody has the keyboard" : "viewer " + holder + " has the keyboard";
    el("take").hidden = watchOnly || mine;
    el("give").hidden = !mine;
    canvas.dataset.keyboard = mine ? "mine" : "theirs";
  }

  const handlers = {
    hello(m) { me = m.viewer; watchOnly = m.watchOnly; showKeyboard(); },
    setup(m) {
      setup = m;
      glyphs = hexBytes(m.font);
      phase = phaseAt(performance.now() - start);
      resize();
    },
    screen(m) {
      rows = m.rows;
      canvas.dataset.rows = String(rows);
      cells = Uint8Array.from(m.cells);
      cursor = m.cursor;
      showCursor();
      drawAll();
    },
    diff(m) {
      for (const [first, run] of m.runs) {
        cells.set(run, 2 * first);
        for (let k = 0; k < run.length / 2; ++k) drawCell(first + k);
      }
      if (m.cursor) setCursor(m.cursor);
      ctx.putImageData(image, 0, 0);
      canvas.dataset.frames = String(Number(canvas.dataset.frames || 0) + 1);
    },
    title(m) { document.title = m.text; el("title").textContent = m.text; },
    keyboard(m) { holder = m.holder; showKeyboard(); },
    refused(m) { el("note").textContent = m.why; },
    ping() {},
    end() { ended = true; el("ended").hidden = false; el("keyboard").textContent = ""; },
  };

  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const ws = new WebSocket(scheme + "//" + location.host + "/ws?t=" + encodeURIComponent(token), "brantel");
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (handlers[m.t]) handlers[m.t](m);
  };
  ws.onclose = () => {
    el("ended").hidden = false;
    if (!ended) el("ended").textContent = "The connection has closed.";
    canvas.dataset.closed = "1";
  };
  function send(m) { if (ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(m)); }

  canvas.addEventListener("keydown", (e) => {
    // Shift+Insert pastes, as in the window: the browser's paste follows.
    if (e.code === "Insert" && e.shiftKey && !e.ctrlKey && !e.altKey) return;
    e.preventDefault();
    send({ t: "down", code: e.code, key: e.key, repeat: e.repeat,
           caps: e.getModifierState("CapsLock"), num: e.getModifierState("NumLock") });
  });
  canvas.addEventListener("keyup", (e) => { e.preventDefault(); send({ t: "up", code: e.code }); });
  canvas.addEventListener("blur", () => send({ t: "blur" }));
  document.addEventListener("paste", (e) => {
    e.preventDefault();
    send({ t: "paste", text: e.clipboardData.getData("text") });
  });
  el("take").addEventListener("click", () => { send({ t: "take" }); canvas.focus(); });
  el("give").addEventListener("click", () => send({ t: "give" }));
  canvas.focus();
  blink();
})();
