#!/bin/sh
# Enters an order on the demo host with brantel-ctl and checks the printed
# receipt. BRANTEL runs headless in the background. brantel, brantel-ctl
# and brantel-demo-host are taken from the build beside this script
# (build/), or else from PATH.
set -eu
build=$(cd "$(dirname "$0")/.." && pwd)/build
if [ -x "$build/brantel" ]; then PATH=$build:$PATH; fi
for program in brantel brantel-ctl brantel-demo-host; do
    if ! command -v $program >/dev/null; then
        echo "ctl-example: $program not found in $build or on PATH;" \
             "build it with: cmake -S . -B build && cmake --build build" >&2
        exit 1
    fi
done
dir=$(mktemp -d)
brantel=
trap '[ -z "$brantel" ] || kill $brantel 2>/dev/null || true; rm -rf "$dir"' EXIT
S=$dir/brantel.sock

BRANTEL_FRONTEND=none BRANTEL_CONTROL=$S BRANTEL_COM1="exec:brantel-demo-host" \
    BRANTEL_LPT1=$dir/receipt.txt brantel </dev/null >/dev/null &
brantel=$!
brantel-ctl $S wait-socket                         # BRANTEL has started
brantel-ctl $S wait "ORDER ENTRY"                  # the demo host's form
brantel-ctl $S quiet 300                           # ... all painted
brantel-ctl $S type 1042;          brantel-ctl $S key Enter
brantel-ctl $S wait --cursor 4 34                  # in the Name field
brantel-ctl $S type "ACME LTD";    brantel-ctl $S key Enter
brantel-ctl $S wait --cursor 6 17                  # Deliver to
brantel-ctl $S type "1 HIGH ST";   brantel-ctl $S key Enter
brantel-ctl $S wait --cursor 9 17                  # the first order line
brantel-ctl $S type BOLT-M8;       brantel-ctl $S key Tab
brantel-ctl $S wait --cursor 9 40
brantel-ctl $S type 12;            brantel-ctl $S key F4
brantel-ctl $S quiet 500                           # the receipt has been printed
grep -q "ACME LTD" $dir/receipt.txt                # on the receipt
grep -q "BOLT-M8" $dir/receipt.txt
brantel-ctl $S key Alt-X
wait $brantel
brantel=
echo "ctl-example: the receipt was printed"
