#!/usr/bin/env python3
"""Prints one plain-text table from brantel_bench's JSON results: each
target, BRANTEL's figure, the peers' figures (picocom, tio, libvterm) and the
target's value. It reports; it judges nothing by its exit code.

    report.py RESULTS.json... """

import json
import os
import platform
import sys


def load(paths):
    """Each benchmark's run by its run name: the median of repetitions when
    there were some, else the run itself."""
    runs, context = {}, {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        context = context or dict(data.get("context", {}))
        if "limits" in data.get("context", {}):
            context["limits"] = data["context"]["limits"]
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b["name"])
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    runs[name] = b
            elif name not in runs or runs[name].get("run_type") != "aggregate":
                runs[name] = b
    return runs, context


def find(runs, prefix):
    """The first run whose name starts with prefix, or an empty dict."""
    for name in sorted(runs):
        if name.startswith(prefix):
            return runs[name]
    return {}


def value(run, key):
    v = run.get(key)
    return v if isinstance(v, (int, float)) and not run.get("error_occurred") else None


def fmt(v, unit="", digits=3):
    if v is None:
        return "n/a"
    if v == 0:
        text = "0"
    elif abs(v) >= 10 ** digits:
        text = f"{v:,.0f}"
    else:
        text = f"{v:.{digits}g}"
    return text + unit


def mb(v):
    return "n/a" if v is None else f"{v / 1e6:.3g} MB"


def ratio(a, b):
    return None if a is None or b in (None, 0) else a / b


class Table:
    COLUMNS = ["Target", "BRANTEL", "picocom", "tio", "libvterm", "Target value", "Met"]

    def __init__(self):
        self.rows = []

    def section(self, title):
        self.rows.append(title)

    def row(self, target, brantel="", picocom="", tio="", vterm="", goal="", met=None):
        mark = "" if met is None else ("yes" if met else "NO")
        self.rows.append(["  " + target, brantel, picocom, tio, vterm, goal, mark])

    def print(self):
        cells = [r for r in self.rows if isinstance(r, list)] + [self.COLUMNS]
        widths = [max(len(str(r[i])) for r in cells) for i in range(len(self.COLUMNS))]
        line = lambda r: "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip()
        print(line(self.COLUMNS))
        print("  ".join("-" * w for w in widths))
        for r in self.rows:
            print(line(r) if isinstance(r, list) else r)


def at_most(v, limit):
    return None if v is None else v <= limit


def at_least(v, limit):
    return None if v is None or limit is None else v >= limit


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}, load average {load} at the end"


def flood_section(t, flood, number):
    seconds = value(flood, "seconds")
    interval = value(flood, "write_interval_ms")
    f = lambda who, key: value(flood, f"{who}_{key}")
    how = "" if interval is None else f", the host writing every {fmt(interval)} ms"
    t.section(f"{number} 57600 bps received continuously for {fmt(seconds)} s in tmux{how} (each on a socat pty pair)")
    cpu = {w: f(w, "cpu_percent") for w in ("brantel", "picocom", "tio")}
    term = {w: f(w, "tmux_cpu_percent") for w in ("brantel", "picocom", "tio")}
    wake = {w: f(w, "wakeups_per_second") for w in ("brantel", "picocom", "tio")}
    t.row("share of a core", *(fmt(cpu[w], " %") for w in cpu), "", "<= 0.5 %", at_most(cpu["brantel"], 0.5))
    t.row("its terminal's share (tmux server)", *(fmt(term[w], " %") for w in term), "", "<= 1 %",
          at_most(term["brantel"], 1))
    t.row("wake-ups a second (voluntary context switches)", *(fmt(wake[w]) for w in wake), "", "<= 200",
          at_most(wake["brantel"], 200))
    t.row("preemptions a second (involuntary: the machine's load)",
          *(fmt(f(w, "preemptions_per_second")) for w in wake), "", "")

    def shown(w):
        if f(w, "all_shown") is None:
            return "n/a"
        last, sent, run = f(w, "last_line_shown"), f(w, "lines_sent"), f(w, "rows_in_order")
        word = "yes" if f(w, "all_shown") else "NO"
        return f"{word} ({fmt(last)}/{fmt(sent)}, {fmt(run)} rows)"

    t.row("every byte shown (last line, rows in order)", *(shown(w) for w in cpu), "", "all",
          None if f("brantel", "all_shown") is None else bool(f("brantel", "all_shown")))
    t.row("bytes received a second", *(fmt(f(w, "received_bytes_per_second")) for w in cpu), "", "5760 (the line)")
    below = ratio(cpu["brantel"], cpu["picocom"])
    t.row("BRANTEL / peer: share of a core", "", fmt(below, "x"), fmt(ratio(cpu["brantel"], cpu["tio"]), "x"), "",
          "< 1x picocom's", None if below is None else below < 1)
    t.row("BRANTEL / peer: its terminal's share", "", fmt(ratio(term["brantel"], term["picocom"]), "x"),
          fmt(ratio(term["brantel"], term["tio"]), "x"))
    t.row("BRANTEL / peer: wake-ups", "", fmt(ratio(wake["brantel"], wake["picocom"]), "x"),
          fmt(ratio(wake["brantel"], wake["tio"]), "x"))
    writes = {w: f(w, "writes_per_second") for w in ("brantel", "picocom", "tio")}
    t.row("write calls a second (a frame is at least one)", *(fmt(writes[w]) for w in writes), "",
          "<= 60 (one per 16.7 ms)", at_most(writes["brantel"], 60))
    t.row("bytes written a second", *(fmt(f(w, "written_bytes_per_second")) for w in writes), "", "")
    quiet = f("brantel", "last_line_shown")
    t.row("a frame once the line goes quiet (the last line drawn)",
          "n/a" if quiet is None else ("yes" if quiet == f("brantel", "lines_sent") else "NO"), "", "", "", "always",
          None if quiet is None else quiet == f("brantel", "lines_sent"))
    rss = {w: f(w, "peak_rss_kb") for w in ("brantel", "picocom", "tio")}
    t.row("peak RSS in the flood", *(fmt(None if rss[w] is None else rss[w] / 1024, " MB") for w in rss), "", "")


def failed(t, run, label):
    """A row for a run that did not run through, and whether it was one."""
    if run.get("error_occurred"):
        t.row(label, "not run: " + run.get("error_message", ""))
    return bool(run.get("error_occurred"))


def scale_section(t, runs, context):
    line = sorted((r for n, r in runs.items() if n.startswith("BM_Scale/")), key=lambda r: r.get("sessions", 0))
    free = sorted((r for n, r in runs.items() if n.startswith("BM_ScaleFree/")), key=lambda r: r.get("sessions", 0))
    if not line and not free:
        return
    kb = lambda v: None if v is None else v / 1024
    t.section("6. Headless sessions (BRANTEL_FRONTEND=none), each on an exec: line of its own flooding at 57600 bps")
    for r in line:
        n = r.get("sessions", 0)
        if failed(t, r, f"{fmt(n)} sessions"):
            continue
        cpu = value(r, "brantel_cpu_percent")
        right = value(r, "screens_right")
        goal = n == 1000
        t.row(f"{fmt(n)} sessions: share of a core, all of them (per session)",
              f"{fmt(cpu, ' %')} ({fmt(value(r, 'cpu_percent_per_session'), ' %')})", "", "", "",
              "< 200 % (two cores)" if goal else "", at_most(cpu, 200) if goal else None)
        t.row("  their hosts' share (brantel_line_source)", fmt(value(r, "hosts_cpu_percent"), " %"))
        t.row("  wake-ups a second, all (per session)",
              f"{fmt(value(r, 'wakeups_per_second'))} ({fmt(value(r, 'wakeups_per_second_per_session'))})")
        t.row("  RSS, sum (per session, median; peak of any)",
              f"{fmt(kb(value(r, 'rss_sum_kb')), ' MB')} ({fmt(kb(value(r, 'rss_median_kb')), ' MB')}; "
              f"{fmt(kb(value(r, 'peak_rss_max_kb')), ' MB')})", "", "", "", "peak < 2.5 MB headless",
              at_most(value(r, "peak_rss_max_kb"), 2.5 * 1024))
        t.row("  PSS, sum (per session, median); the hosts' PSS",
              f"{fmt(kb(value(r, 'pss_sum_kb')), ' MB')} ({fmt(kb(value(r, 'pss_median_kb')), ' MB')}); "
              f"{fmt(kb(value(r, 'hosts_pss_sum_kb')), ' MB')}")
        t.row("  every screen right (the last 24 lines sent)", f"{fmt(right)}/{fmt(n)}", "", "", "", "all",
              None if right is None else right == n)
        t.row("  start-up of all of them", fmt(value(r, "start_seconds"), " s"))
    room = context.get("limits") or {}
    if room:
        first = min(room, key=room.get)
        t.section("   Sessions more the machine's limits allow, at the memory a session took: "
                  + ", ".join(f"{k} {v:,}" for k, v in room.items()) + f"; the first to stop it: {first}")
    if free:
        t.section("   The same with BRANTEL_PACE=free, a host writing as fast as its line takes it, up to the machine's cores")
        one = value(free[0], "bytes_per_wall_second_all") if free[0].get("sessions") == 1 else None
        for r in free:
            n = r.get("sessions", 0)
            if failed(t, r, f"{fmt(n)} free-paced sessions"):
                continue
            total = value(r, "bytes_per_wall_second_all")
            t.row(f"{fmt(n)} free-paced: bytes per CPU-second, a session (median); all, per second",
                  f"{mb(value(r, 'bytes_per_cpu_second_median'))}; {mb(total)} ({fmt(ratio(total, one), 'x')} one's)",
                  "", "", "", "", None)
            right = value(r, "screens_right")
            if right is not None and right != n:
                t.row("  screens right", f"{fmt(right)}/{fmt(n)}", "", "", "", "all", False)


def python_section(t, runs):
    start, orders = find(runs, "BM_PythonStart/"), find(runs, "BM_PythonOrders/")
    if not start and not orders:
        return
    t.section("7. Sessions from Python (python/brantel) on the demo host")
    if start and not failed(t, start, "start-up"):
        free, line = value(start, "form_ms_free_median"), value(start, "form_ms_line_median")
        t.row(f"start to the form, BRANTEL_PACE=free (median of {fmt(value(start, 'starts'))}; the slowest)",
              f"{fmt(free, ' ms')} ({fmt(value(start, 'form_ms_free_max'), ' ms')})", "", "", "", "< 150 ms",
              at_most(free, 150))
        t.row("start to the form at line pace, 9600 bps (median)", fmt(line, " ms"), "", "", "", "for comparison")
        t.row("start to the control socket's first answer (median)", fmt(value(start, "socket_ms_free_median"), " ms"))
    if orders and not failed(t, orders, "orders"):
        n, right = value(orders, "sessions"), value(orders, "receipts_right")
        cpu = value(orders, "brantel_cpu_percent")
        t.row(f"{fmt(n)} sessions entering an order each at once: receipts right", f"{fmt(right)}/{fmt(n)}",
              "", "", "", "all", None if right is None else right == n)
        t.row("  share of a core, all the sessions, line pace", fmt(cpu, " %"), "", "", "", "< 100 % (one core)",
              at_most(cpu, 100))
        t.row("  their hosts' share; the Python driver's", f"{fmt(value(orders, 'hosts_cpu_percent'), ' %')}; "
              f"{fmt(value(orders, 'driver_cpu_percent'), ' %')}")
        t.row("  the orders took; the pool started in",
              f"{fmt(value(orders, 'orders_seconds'), ' s')}; {fmt(value(orders, 'pool_start_seconds'), ' s')}")
        t.row("  memory a session, RSS (PSS), median", f"{fmt(value(orders, 'rss_median_kb') / 1024, ' MB')} "
              f"({fmt(value(orders, 'pss_median_kb') / 1024, ' MB')})")
        t.row("  wake-ups a second, a session", fmt(value(orders, "wakeups_per_second_per_session")))


def control_section(t, runs):
    r = find(runs, "BM_Control")
    if not r:
        return
    t.section("8. The control socket: a headless BRANTEL (BRANTEL_FRONTEND=none) on a real socket (bench/control.py)")
    if failed(t, r, "the control socket"):
        return
    f = lambda key: value(r, key)
    n = f("requests")
    for name, what in (("screen", "a screen round trip"), ("fields", "a fields round trip")):
        med, p99 = f(f"{name}_median_ms"), f(f"{name}_p99_ms")
        t.row(f"{what} on the demo's order form ({fmt(n)} requests; {fmt(f(name + '_reply_bytes'))}-byte reply): "
              "median / p99", f"{fmt(med)} / {fmt(p99, ' ms')}", "", "", "", "< 2 ms",
              None if p99 is None else p99 < 2)
    idle, ready = f("idle_wakeups"), f("ready_wait_wakeups")
    t.row(f"idle, wake-ups in {fmt(f('idle_seconds'))} s: nothing pending / a `wait ready` pending",
          f"{fmt(idle)} / {fmt(ready)}" + ("" if f("ready_wait_pending") else " (the wait ended: NOT pending)"),
          "", "", "", "no more with the wait (+1: the tick's phase)",
          None if idle is None or ready is None else ready <= idle + 1 and bool(f("ready_wait_pending")))
    for prefix, what, goal in (("flood", "", "< 1 % more"), ("bells", ", 4 lines a second, each with a bell", "")):
        alone, subscribed = f(f"{prefix}_alone_cpu_percent"), f(f"{prefix}_subscribed_cpu_percent")
        cost = f(f"{prefix}_cost_percent")
        t.row(f"57600 bps for {fmt(f('flood_seconds'))} s{what}: share of a core, alone / {fmt(f('subscribers'))} "
              "subscribers reading events", f"{fmt(alone, ' %')} / {fmt(subscribed, ' %')} ({fmt(cost, ' %')} more)",
              "", "", "", goal, at_most(cost, 1) if goal else None)
        shown = f"{fmt(f(prefix + '_alone_lines_per_second'))} / {fmt(f(prefix + '_subscribed_lines_per_second'))}"
        if prefix == "flood":
            t.row("  lines shown a second, alone / subscribed (the line's)", f"{shown} ({fmt(f('line_lines_per_second'))})")
        else:
            t.row("  lines shown a second, alone / subscribed", shown)
        t.row("  wake-ups a second, alone / subscribed; events a subscriber heard a second (missed notices)",
              f"{fmt(f(prefix + '_alone_wakeups_per_second'))} / {fmt(f(prefix + '_subscribed_wakeups_per_second'))}; "
              f"{fmt(f(prefix + '_events_per_subscriber_per_second'))} ({fmt(f(prefix + '_missed_notices'))})")


def web_section(t, runs):
    """The browser front end (bench/web.py): its cost at full line rate, an idle session, and the latency."""
    flood = {k: find(runs, "BM_WebFlood/" + k) for k in ("headless", "server", "viewers:1", "viewers:10", "painter")}
    idle, latency = find(runs, "BM_WebIdle"), find(runs, "BM_WebLatency")
    if not any(flood.values()) and not idle and not latency:
        return
    cpu = {k: value(r, "cpu_percent") for k, r in flood.items()}
    diff = lambda a, b: None if cpu[a] is None or cpu[b] is None else cpu[a] - cpu[b]
    painter = diff("painter", "headless")
    t.section(f"9. In a browser (BRANTEL_WEB), headless, 57600 bps flooding for {fmt(value(flood['server'], 'seconds'))} s")
    t.row("share of a core: headless, with the server, the painter in a terminal",
          f"{fmt(cpu['headless'], ' %')}, {fmt(cpu['server'], ' %')}, {fmt(cpu['painter'], ' %')}")
    t.row("the terminal painter's cost (painter less headless)", fmt(painter, " %"))
    for n in ("1", "10"):
        r = flood["viewers:" + n]
        if failed(t, r, f"{n} viewer(s)"):
            continue
        added = diff("viewers:" + n, "server")
        goal = None if painter is None else painter / 2
        t.row(f"{n} viewer{'s' if n != '1' else ''}: share of a core added (over the server alone; over headless)",
              f"{fmt(added, ' %')}; {fmt(diff('viewers:' + n, 'headless'), ' %')}", "", "", "",
              f"< half the painter's: {fmt(goal, ' %')}", None if added is None or goal is None else added < goal)
        t.row("  bytes sent a second to each viewer (messages)",
              f"{fmt(value(r, 'bytes_per_second_per_viewer'))} ({fmt(value(r, 'messages_per_second_per_viewer'))})",
              "", "", "", "<= 60 messages (one a frame)", at_most(value(r, "messages_per_second_per_viewer"), 60))
    if idle and not failed(t, idle, "idle"):
        t.row(f"idle for {fmt(value(idle, 'seconds'))} s with a viewer: bytes sent (messages, pings)",
              f"{fmt(value(idle, 'bytes'))} ({fmt(value(idle, 'messages'))}, {fmt(value(idle, 'pings'))})", "", "", "",
              "a keep-alive at most", at_most(value(idle, "messages"), value(idle, "pings") or 0))
        t.row("  idle with a viewer: share of a core, wake-ups a second",
              f"{fmt(value(idle, 'cpu_percent'), ' %')}, {fmt(value(idle, 'wakeups_per_second'))}")
    if latency and not failed(t, latency, "latency"):
        frame = value(latency, "frame_interval_ms")
        med = value(latency, "shown_median_ms")
        t.row(f"a host byte to its pixel in chromium, median / p90 / max ({fmt(value(latency, 'samples'))} bytes)",
              f"{fmt(med)} / {fmt(value(latency, 'shown_p90_ms'))} / {fmt(value(latency, 'shown_max_ms'), ' ms')}",
              "", "", "", f"one frame: {fmt(frame, ' ms')}", at_most(med, frame))
        t.row("  drawn into the canvas (before the next animation frame)",
              f"{fmt(value(latency, 'drawn_median_ms'))} / {fmt(value(latency, 'drawn_p90_ms'))} / "
              f"{fmt(value(latency, 'drawn_max_ms'), ' ms')}")


def main(paths):
    runs, context = load(paths)
    t = Table()

    # The flood in both write intervals: the host's blocks, and every 5 ms.
    floods = [r for r in (find(runs, "BM_LineFlood/0"), find(runs, "BM_LineFlood/5")) if r] or [find(runs, "BM_LineFlood")]
    for number, flood in zip(("1a.", "1b."), floods):
        flood_section(t, flood, number)

    t.section("2. Receive path on the virtual clock: host bytes per CPU-second")
    notes = []
    for label, ours, theirs, share in (("scrolling text", "BM_ScrollingText", "BM_VTermScrollingText", 1.0),
                                       ("form stream", "BM_FormPaint", "BM_VTermFormPaint", 0.5),
                                       ("random bytes", "BM_RandomBytes", "BM_VTermRandomBytes", 1.0)):
        b = value(find(runs, ours), "bytes_per_second")
        v = value(find(runs, theirs), "bytes_per_second")
        work = value(find(runs, theirs), "work_bytes_per_second")
        goal = None if v is None else v * share
        t.row(label, mb(b), "", "", mb(v), (">= " if share == 1 else ">= half: ") + mb(goal), at_least(b, goal))
        if work is not None:
            notes.append(f"{label} {mb(work)}")
    if notes:
        t.section("   (libvterm counted in its own VT100 bytes; in the terminal's bytes for the same work: "
                  + ", ".join(notes) + ")")
    if find(runs, "Instructions/"):
        t.section("2b. Receive path under callgrind: instructions per host byte (bench/instructions.py)")
        for label, stream in (("scrolling text", "scroll"), ("form stream", "form"), ("random bytes", "random")):
            b = value(find(runs, f"Instructions/brantel/{stream}"), "per_byte")
            v = value(find(runs, f"Instructions/vterm/{stream}"), "per_byte")
            work = value(find(runs, f"Instructions/vterm/{stream}"), "per_work_byte")
            vterm = fmt(v, digits=0) if work is None or v is None or round(work) == round(v) else \
                f"{fmt(v, digits=0)} ({fmt(work, digits=0)} a terminal byte)"
            t.row(label, fmt(b, digits=0), "", "", vterm, "<= libvterm", None if v is None else at_most(b, v))
    free = find(runs, "BM_FreePaceFlood")
    free_rate = value(free, "bytes_per_cpu_second")
    in_process = value(find(runs, "BM_ScrollingText"), "bytes_per_second")
    t.section("   A headless session on a free-paced exec: line (BRANTEL_PACE=free), real clock: host bytes per "
              "CPU-second of the whole process")
    t.row(f"scrolling text ({mb(value(free, 'bytes'))})", mb(free_rate), "", "", "", "for comparison")
    free_share = ratio(free_rate, in_process)
    t.row("... beside the receive path's scrolling text above", fmt(free_share, "x"), "", "", "", ">= 0.5x",
          at_least(free_share, 0.5))

    t.section("3. Drawing: bytes the painter writes, 256 colours")
    for name in sorted(runs):
        if name.startswith("BM_PaintOneCell/3/"):
            r = runs[name]
            v = value(r, "bytes_per_change")
            t.row("one changed cell, " + r.get("label", name).replace("palette256 ", ""), fmt(v), "", "", "",
                  "<= 16", at_most(v, 16))
    repaint = value(find(runs, "BM_PaintFullRepaint/3"), "bytes_per_repaint")
    t.row("full repaint", fmt(repaint), "", "", "", "<= 3,200", at_most(repaint, 3200))
    scrolls = [runs[n] for n in sorted(runs) if n.startswith("BM_PaintScrollFlood")]
    coloured = False
    for r in scrolls:
        painted, host, vs = (value(r, k) for k in ("bytes_per_1000_lines", "host_bytes_per_1000_lines", "vs_host"))
        if vs is not None:
            label = r.get("label", "")
            # Colour changes, not the scroll, set the bytes of a listing that
            # changes colour twice a line: shown beside the target, not for it.
            two = "two colours" in label
            coloured = coloured or two
            t.row("1,000 scrolled lines, " + label + (" (*)" if two else ""),
                  f"{fmt(painted)} ({fmt(vs)}x host's {fmt(host)})", "", "", "",
                  "for comparison" if two else "<= 1.1x host's bytes", None if two else at_most(vs, 1.1))
        elif value(r, "bytes_per_frame") is not None:
            t.row("1,000 scrolled lines (a line a frame; host's bytes not counted)",
                  fmt(value(r, "bytes_per_frame") * 1000), "", "", "", "<= 1.1x host's bytes")
    if coloured:
        t.section("   (*) at 256 colours a colour change costs the terminal at least 10 bytes (ESC [ 38;5;N m) where the host "
               "spends 2, so two a line stay above 1.1x however the window is scrolled")

    bells = find(runs, "BM_BellStream")
    bell_seconds = value(bells, "seconds")
    peak = value(bells, "bells_peak_rss_kb")
    t.section(f"4. Memory over {fmt(bell_seconds)} s of bells and text ({fmt(value(bells, 'bells'))} bells; "
              "the target is for an hour)")
    t.row("peak RSS (VmHWM)", fmt(None if peak is None else peak / 1024, " MB"), "", "", "", "<= 4 MB",
          at_most(peak, 4096))
    start, end = value(bells, "start_rss_kb"), value(bells, "end_rss_kb")
    t.row("RSS at the start, at the end", f"{fmt(None if start is None else start / 1024, ' MB')}, "
          f"{fmt(None if end is None else end / 1024, ' MB')}", "", "", "", "bounded")

    echo, headless = find(runs, "BM_EchoLatency"), find(runs, "BM_EchoLatencyHeadless")
    t.section("5. From a key to its echo on the screen, 57600 bps, a host that echoes each byte: median / p99")
    for rhythm, label in (("150ms", "keys 150 ms apart"), ("30ms", "keys 30 ms apart"), ("20ms", "keys 20 ms apart"),
                          ("10ms", "keys 10 ms apart"), ("burst40", "40 keys at once")):
        def both(run, who):
            med, p99 = value(run, f"{who}_{rhythm}_median_ms"), value(run, f"{who}_{rhythm}_p99_ms")
            return (med, p99), f"{fmt(med)} / {fmt(p99, ' ms')}"
        (med, p99), ours = both(echo, "brantel")
        met = None if med is None else med < 2 and p99 < 5
        t.row(label, ours, both(echo, "picocom")[1], both(echo, "tio")[1], "", "< 2 / < 5 ms", met)
        (med, p99), ours = both(headless, "headless")
        t.row(label + ", headless", ours, "", "", "", "< 2 / < 5 ms", None if med is None else med < 2 and p99 < 5)
    t.section("   (40 keys at once take 40 character times to go out at 57600 bps, 6.9 ms: the last echo cannot come "
              "sooner on the emulated line)")

    scale_section(t, runs, context)
    python_section(t, runs)
    control_section(t, runs)
    web_section(t, runs)

    t.section("Also")
    idle = find(runs, "BM_IdleProcessorTime")
    t.row(f"idle while connected ({fmt(value(idle, 'seconds'))} s): share of a core",
          fmt(value(idle, "idle_cpu_percent"), " %"), "", "", "", "keep (was 0.005 %)")
    t.row("idle while connected: wake-ups a second", fmt(value(idle, "idle_wakeups_per_second")), "", "", "", "keep (was 1)")
    start_up = find(runs, "BM_StartUpToFirstScreen")
    ms = value(start_up, "real_time")
    if ms is not None and start_up.get("time_unit") == "s":
        ms *= 1000
    t.row("start-up to the first frame", fmt(ms, " ms"), "", "", "", "keep (was 115 ms)")

    print("BRANTEL benchmarks: " + machine())
    print()
    t.print()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
