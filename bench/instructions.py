#!/usr/bin/env python3
"""Instructions per received byte under callgrind: BRANTEL's receive path
(UART to video buffer, the line batched as on the real clock) and libvterm
on the same screen work, each stream run for two turn counts, so that
start-up drops out of the difference.

    bench/instructions.py --counter build-bench/brantel_receive_count [--json FILE]

Per byte of the terminal's own stream; libvterm also per byte of its VT100
stream (the same screen work in more bytes for forms)."""
import argparse
import json
import re
import subprocess
import sys
import tempfile

STREAMS = ("scroll", "form", "random")


def collected(counter, who, stream, turns):
    with tempfile.NamedTemporaryFile(prefix="callgrind.", suffix=".out") as out:
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}", counter, who, stream, str(turns)],
            capture_output=True, text=True, check=True)
    match = re.search(r"Collected : (\d+)", run.stderr)
    if not match:
        sys.exit(f"callgrind gave no count for {who} {stream}:\n{run.stderr}")
    return int(match.group(1)), [int(n) for n in run.stdout.split()]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counter", required=True)
    parser.add_argument("--turns", type=int, default=6, help="turns of the longer run (the shorter one runs 1)")
    parser.add_argument("--json")
    args = parser.parse_args()
    results = []
    for stream in STREAMS:
        for who in ("brantel", "vterm"):
            low, low_bytes = collected(args.counter, who, stream, 1)
            high, high_bytes = collected(args.counter, who, stream, args.turns)
            own = (high - low) / (high_bytes[0] - low_bytes[0])
            entry = {"per_byte": own}
            if who == "vterm":
                # The terminal's bytes for the same work.
                entry["per_work_byte"] = (high - low) / (high_bytes[1] - low_bytes[1])
            results.append({"name": f"Instructions/{who}/{stream}", "run_type": "iteration", **entry})
            extra = f"  ({entry['per_work_byte']:.0f} per terminal byte of the same work)" if who == "vterm" else ""
            print(f"{who:8} {stream:7} {own:6.0f} instructions a byte{extra}", flush=True)
    if args.json:
        with open(args.json, "w") as f:
            # As brantel_bench writes its results, for bench/report.py.
            json.dump({"benchmarks": results}, f, indent=1)


if __name__ == "__main__":
    main()
