#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, one file per feature:
corpus/host_bytes/ holds what a host sends, corpus/session/ sessions in the
session target's op format (see session_fuzz.cpp), corpus/replay/ journals
and what the terminal sends (see replay_fuzz.cpp), corpus/control/ control
clients in the control target's op format (see control_fuzz.cpp), one per
request kind, corpus/fields/ forms and fills in the fields target's (see
fields_fuzz.cpp). Run it again after a
change here; the files are kept in the repository."""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
ESC, STX, ETX, EOT, ACK = b"\x1b", b"\x02", b"\x03", b"\x04", b"\x06"
VT, DLE, CR, LF = b"\x0b", b"\x10", b"\r", b"\n"


def at(row, column):
    """Cursor addressing: row and column characters offset by 31."""
    return ESC + b"=" + bytes([31 + row, 31 + column])


FORM = (ESC + b"+" + at(1, 1) + b"Name:" + ESC + b"&" + b"          " + ESC + b"'" +
        b" Code:" + ESC + b"&" + b"    " + ESC + b"'" + at(3, 1) + b"Total:" + ESC + b"Z")

HOST = {
    "text-and-controls": b"Hello, world" + CR + LF + b"tab\there\x07" + b"\x08\x08X" +
                         CR + LF + b"\x0c" + b"after form feed" + b"\x1a" + b"after SUB",
    "cursor-address": at(5, 10) + b"five-ten" + at(24, 80) + b"#" + VT + b"A" + b"row2" +
                      DLE + b"\x25" + b"col26" + DLE + b"\x7f" + ESC + b"F" + b"M" +
                      at(0, 0) + ESC + b"=" + b"\x1f\x70" + ESC + b"=",
    "cursor-moves": b"abc" + ESC + b"<" + ESC + b"<" + ESC + b">" + ESC + b"M" + ESC + b"*" +
                    ESC + b"b" + ESC + b" " + ESC + b"@" + ESC + b"Z" + ESC + b"5",
    "protect-erase": FORM + ESC + b"&" + b"typed" + ESC + b"," + ESC + b"-" + ESC + b"J" +
                     ESC + b"K" + ESC + b"o" + ESC + b"Y" + ESC + b"k" + ESC + b"T" +
                     at(1, 7) + ESC + b"p" + ESC + b"'" + ESC + b"," + ESC + b"Z",
    "insert-delete-line": b"".join(b"line %02d" % i + CR + LF for i in range(1, 24)) +
                          at(5, 1) + ESC + b"E" + ESC + b"R" + at(24, 1) + ESC + b"E" +
                          ESC + b"R" + ESC + b"L" + ESC + b"L" + at(23, 1) + ESC + b"L",
    "scroll-pending": ESC + b"+" + b"".join(b"row %02d" % i + CR + LF for i in range(30)) +
                      LF + LF + b"x" + ESC + b"&" + at(24, 80) + b"yz" + LF,
    "colours": ESC + b"1" + ESC + b"2" + b"rev" + ESC + b"1" + ESC + b"(" + b"bright" +
               ESC + b")" + ESC + b"N" + b"blink" + ESC + b"O" + ESC + b"&" + ESC + b"'",
    "repeat": ESC + b"e" + b"\x05" + b"x" + ESC + b"e" + b"\x03" + ESC + ESC + b"e" + b"\x00" +
              b"y" + ESC + b"e" + b"\xff" + b"=",
    "key-programming": ESC + b"F" + b"W" + b"dir" + CR + ETX + b"F2" + ETX + ETX + b"F4" +
                       STX + b"more" + ACK + b"x" * 100 + ETX * 20 + b"lost" + EOT,
    "transparent-print": ESC + b"F" + b";" + b"\x02" + ESC + b"F" + b"C" + b"to the printer" +
                         ESC + ESC + ESC + ETX + ESC + b"\x00" + b"\xe9\x80" + ESC + b"F" + b"X" +
                         ESC + b"F" + b"B" + ESC + b"F" + b"C" + b"second" + ETX,
    "printer-controls": ESC + b"F" + b"A" + b"printed line" + CR + LF + ESC + b"F" + b":" +
                        ESC + b"F" + b"B" + ESC + b"P" + ESC + b"[" + ESC + b"R" + b"on" +
                        ESC + b"T" + ESC + b"R" + ETX,
    "echo-and-host-functions": ESC + b"F" + b"E" + b"echo on" + ESC + b"F" + b"F" +
                               ESC + b"F" + b"?" + ESC + b"F",
    "high-bit": bytes(range(128, 256)) + ESC + b"\xc5" + b"\xe1\xe2",
    "all-bytes": bytes(range(256)),
    "tone-waits-key": b"before" + ESC + b"!" + b"after",
}


def host(data):
    out = b""
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out += bytes([0, len(chunk)]) + chunk
    return out


def typed(ch):
    return bytes([1, ord(ch) if isinstance(ch, str) else ch])


def key(scan):
    return bytes([2, scan])


def alt(letter):
    return bytes([3, ord(letter) - ord("a")])


def hold(flags):
    return bytes([4, flags])


def wait(ms):
    arg = 0
    while (arg + 1) ** 2 * 10 < ms and arg < 31:
        arg += 1
    return bytes([5 | arg << 3])


def text(s):
    return bytes([7, len(s)]) + s.encode("latin-1")


PRINT_SCREEN, CTRL_BREAK, TERMINATE = bytes([6]), bytes([6 | 1 << 3]), bytes([6 | 2 << 3])
F1, SHIFT_F1, HOME, UP, PGUP, END, DOWN, PGDN, ESC_SCAN = 59, 84, 71, 72, 73, 79, 80, 81, 1
SHIFT_LEFT, CTRL, ALT = 0x02, 0x04, 0x08

SESSION = {
    "typing-echo": bytes([0]) + host(ESC + b"F" + b"E") + text("hello\r") + host(FORM) +
                   text("abcdefghijklmn") + key(72) + key(75) + key(77) + key(80) + key(82) +
                   key(83) + key(104) + key(132) + key(200),
    "function-keys": bytes([1]) + host(HOST["key-programming"]) + key(F1) + key(F1 + 3) +
                     hold(SHIFT_LEFT) + key(SHIFT_F1) + hold(0) + wait(500) + key(F1 + 9),
    "key-labels-shift": bytes([0]) + host(ESC + b"F" + b"W" + b"label1" + ETX + b"two" + EOT) +
                        hold(SHIFT_LEFT) + hold(CTRL) + hold(ALT) + hold(0) + hold(0xF0),
    "debug-view": bytes([0]) + alt("e") + host(b"plain" + VT + b"E" + DLE + b"\x25" + ESC + b"=!0" +
                  bytes(range(0, 32))) + alt("e") + host(b"back"),
    "screen-rows": bytes([4]) + host(HOST["insert-delete-line"]) + alt("l") + host(b"more" + at(40, 1)) +
                   alt("l") + alt("l"),
    "alt-held-rows-toggle": bytes([0]) + hold(ALT) + alt("l") + host(at(49, 1) + LF + b"7") + alt("l") +
                            hold(0),
    "rows-43": bytes([8]) + host(at(42, 80) + b"corner") + alt("l") + host(at(24, 1) + b"x"),
    "mono": bytes([12]) + host(FORM + ESC + b"2" + b"x"),
    "scrollback": bytes([1]) + host(b"".join(b"history %03d" % i + CR + LF for i in range(80))) +
                  key(HOME) + key(UP) + key(DOWN) + key(PGUP) + key(PGDN) + key(HOME) + key(END) +
                  key(ESC_SCAN) + key(PGUP) + key(110) + key(111) + typed(27) + key(110),
    "capture": bytes([0]) + alt("c") + text("capture.txt\r") + host(b"captured" + CR + LF) + alt("c"),
    "capture-existing": bytes([0x40]) + alt("c") + text("old.txt\r") + text("a") + host(b"x") +
                        alt("c") + alt("c") + text("old.txt\r") + text("o"),
    "image": bytes([0]) + host(FORM) + alt("i") + text("screen.img\r") + alt("i") + text("\r"),
    "printer-keys": bytes([0]) + alt("p") + host(b"line" + CR + LF) + alt("p") + alt("f") +
                    PRINT_SCREEN + alt("s") + text("COM2\r") + alt("f") + alt("s") + text("\r"),
    "printer-fails": bytes([0x10]) + host(HOST["transparent-print"]) + text("y") + text("n") +
                     alt("p") + alt("f") + text("n") + PRINT_SCREEN + text("y") + text("n"),
    "printer-missing": bytes([0x20]) + host(ESC + b"F" + b"C" + b"lost" + ETX) + alt("p") + alt("f"),
    "transparent-print-alt": bytes([0]) + host(ESC + b"F" + b"C" + b"held") + hold(ALT) + hold(0),
    "dial-hangup": bytes([0]) + alt("d") + text("5551234\r") + host(b"CONNECT 9600\r\n") + alt("h") +
                   alt("d") + text("\x1b"),
    "dos-shell": bytes([0]) + host(FORM) + alt("r") + text("dir\r") + alt("o") + host(b"after"),
    "dos-shell-fails": bytes([0x80]) + alt("o") + alt("r") + text("x\r"),
    "break-and-time": bytes([3]) + CTRL_BREAK + CTRL_BREAK + wait(10000) + host(ESC) + wait(6000) +
                      host(ESC + b"=") + wait(3000) + host(b"!") + wait(3000),
    "tone-then-key": bytes([0]) + host(b"x" + ESC + b"!") + wait(2000) + text("k") + host(b"y"),
    "terminate-capturing": bytes([0]) + alt("c") + text("log.txt\r") + host(b"data") + TERMINATE + wait(3000),
    "terminate-printer-fails": bytes([0x10]) + alt("p") + host(b"to print" + CR + LF) + TERMINATE + wait(500) +
                               text("y") + text("n") + wait(3000),
    "terminate-in-prompt": bytes([0]) + alt("s") + text("LP") + TERMINATE + text("T2\r") + wait(3000),
    "clear-keys": bytes([0]) + host(b"text") + key(112) + alt("q") + key(0) + alt("x"),
}


def journal(*records, end=True):
    """A session journal of records, with its start and (unless cut) end."""
    text = "# BRANTEL session journal: TIME(us) PORT EVENT DATA\n0 - start 2026-12-22T09:30:00+0000\n"
    text += "".join(r + "\n" for r in records)
    return (text + ("9000000 - end\n" if end else "")).encode()


KEY = " ".join("%02x" % (0x41 + i % 26) for i in range(40))
ORDER = ("41 COM1 format 9600 8N1", "1822 COM1 dtr 1 rts 1", "1840 COM1 carrier 1",
         "4310 COM1 recv 1b 46 57 01 48 65 6c 70 0d", "912003 COM1 send 31 30 34 32 0d",
         "950000 COM1 recv 31 30 34 32", "1500122 COM1 break 1", "1900301 COM1 break 0")

REPLAY = {
    "order": journal(*ORDER) + b"\0" + b"1042\r",
    "order-differs": journal(*ORDER) + b"\0" + b"1043\r",
    "two-sessions": journal("100 COM1 dtr 1 rts 1", "200 COM1 recv 41", end=False) +
                    journal(*ORDER) + b"\0\x05",
    "cut-in-a-record": journal(*ORDER, end=False)[:-7] + b"\0",
    "two-ports": journal("800000 COM1 dtr 1 rts 1", "900000 COM2 dtr 1 rts 1", "1300000 COM2 recv 48",
                         "1300000 COM1 recv 48 69", "1400000 COM1 send 6f 13 6b 11", "2400000 COM1 recv 21") +
                 b"\0o\x13k\x11",
    "programmed-key": journal("0 COM1 dtr 1 rts 1", "1000 COM1 recv 3e", "2000 COM1 send " + KEY[:95],
                              "40000 COM1 recv " + KEY[:95], "41000 COM1 send " + KEY[96:],
                              "90000 COM1 recv 0d 0a 3e") + b"\0" + bytes(range(0x41, 0x41 + 26)),
    "extreme-times": journal("0 COM1 dtr 1 rts 1", "9223372036854775807 COM1 recv 41",
                             "0 COM1 send 42", "9223372036854775807 COM1 send 43") + b"\0\x01B",
    "bad-records": journal("-5 COM1 recv 41", "5 COM1 recv 4", "x") + b"\0",
}


def line(client, text):
    """A control client sends a request line."""
    return bytes([1 | client << 3]) + text.encode() + b"\n"


def chunk(client, data):
    """A control client sends bytes (up to 256), lines or not."""
    return bytes([0 | client << 3, len(data) - 1]) + data


TURN = bytes([2])


def later(ticks):
    """Time passes (5 ms a tick), a turn and a frame."""
    return bytes([3, ticks])


def line_busy(port):
    return bytes([4, port])


def stop_reading(client):
    return bytes([5 | client << 3])


def call_again(client):
    return bytes([6 | client << 3])


def cell(x, ch):
    """The screen changes: cell x of the first rows shows ch."""
    return bytes([7, x, ord(ch)])


CONTROL = {
    "screen": line(0, '{"request":"screen","id":1}') + TURN,
    "type": line(0, '{"request":"type","text":"1042\\r","id":"t"}') + line(0, '{"request":"type","text":"\\u00e9"}') +
            TURN,
    "key": line(0, '{"request":"key","names":["F4","Enter","Shift-F1","Alt-X","Ctrl-Break","PrintScreen"]}') +
           line(0, '{"request":"key","name":"Tab"}') + line(0, '{"request":"key","names":["F99"]}') + TURN,
    "hold-release": line(1, '{"request":"hold","key":"Alt"}') + line(1, '{"request":"release","key":"all"}') +
                    line(1, '{"request":"hold","key":"Super"}') + TURN,
    "wait-text": line(0, '{"request":"wait","text":"AB","timeout":100,"id":2}') + TURN + cell(0, "A") +
                 cell(1, "B") + later(10) + line(0, '{"request":"wait","text":"B","row":1,"col":2}') + TURN,
    "wait-cursor": line(0, '{"request":"wait","cursor":{"row":1,"col":1}}') +
                   line(0, '{"request":"wait","cursor":{"row":3,"col":4},"timeout":50}') + later(20),
    "quiet": line(2, '{"request":"quiet","ms":100,"timeout":1000}') + later(10) + line_busy(0) + later(10) +
             later(30) + line(2, '{"request":"quiet","ms":1e300,"timeout":9.3e15}') + later(255),
    "bad-requests": line(0, 'not json') + line(0, '[1,2]') + line(0, '{"id":[[[[{"a":null}]]]]}') +
                    line(0, '{"request":7}') + line(0, '{"request":"wait"}') +
                    line(0, '{"request":"quiet","ms":"soon"}') + line(0, '{"request":"wait","text":"x","timeout":-1}') +
                    line(0, '{"request":"screen","id":' + "[" * 70 + "]" * 70 + '}') + TURN,
    "interleaved": chunk(0, b'{"request":"scr') + chunk(1, b'{"request":"type",') + chunk(0, b'een"}\r\n\n') +
                   chunk(1, b'"text":"x"}\n{"request":"screen"}\n') + TURN + call_again(1) + TURN,
    "not-reading": stop_reading(0) + line(0, '{"request":"screen"}') * 60 + TURN * 4 + stop_reading(0) + TURN * 4,
    "overlong": chunk(0, b"x" * 256) * 260 + TURN,
}


def cell_at(row, col):
    """A cell of the fields target, counted from 0 at row 1, column 1."""
    c = (row - 1) * 80 + col - 1
    return bytes([c >> 8, c & 0xFF])


def label(row, col, text):
    return bytes([0]) + cell_at(row, col) + bytes([len(text) - 1]) + text.encode("latin-1")


def open_run(row, col, n):
    return bytes([1]) + cell_at(row, col) + bytes([n - 1])


def cursor(row, col):
    return bytes([3]) + cell_at(row, col)


# The demo's order form in small: labels left of their fields, one above.
ORDER = (label(4, 3, "Customer no.") + open_run(4, 17, 6) + label(4, 28, "Name") + open_run(4, 34, 30) +
         label(8, 17, "Item") + open_run(9, 17, 20) + label(9, 38, "Qty") + open_run(9, 42, 4) + cursor(4, 17))
READ = bytes([4, 3, 1, 20])


def fill(which, length, key, quiet, timeout, *steps):
    return bytes([which, length, key, quiet, timeout, *steps])


def step(ticks, action=0):
    """ticks times 20 ms pass; then 1: the cursor to the next field."""
    return ticks | action << 3


FIELDS = {
    "order-tab-to-name": bytes([0, 24]) + ORDER + b"\xff" + READ +
                         fill(1 | 1 << 1, 8, 0, 100, 250, step(0), step(6), step(0, 1), step(6), step(6), step(6)),
    "order-by-index-enter": bytes([0, 24]) + ORDER + b"\xff" + READ +
                            fill(3 << 1, 2, 1, 40, 100, step(3), step(0, 1), step(3), step(0, 1), step(3),
                                 step(0, 1), step(3), step(3), step(3)),
    "host-does-not-move": bytes([0, 24]) + ORDER + b"\xff" + READ + fill(2 << 1, 4, 0, 20, 10, *[step(2)] * 12),
    "too-long": bytes([0, 24]) + ORDER + b"\xff" + READ + fill(1, 80, 0, 0, 0),
    "wrapping-fields": bytes([2, 50]) + open_run(1, 75, 12) + open_run(50, 70, 11) + label(2, 1, "Wrapped") +
                       bytes([2]) + cell_at(10, 1) + bytes([79, 0xB3]) + cursor(2, 3) + b"\xff" +
                       bytes([1, 70, 50, 11]) + fill(0, 3, 2, 0, 50, step(1, 2), 0, 80, step(1), step(1, 3), 65),
}


def write(folder, seeds):
    path = HERE / "corpus" / folder
    path.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (path / name).write_bytes(data)


if __name__ == "__main__":
    write("host_bytes", HOST)
    write("session", SESSION)
    write("replay", REPLAY)
    write("control", CONTROL)
    write("fields", FIELDS)
