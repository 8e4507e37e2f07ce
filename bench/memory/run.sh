#!/usr/bin/env bash
# Memory under large documents, on loopback against the real scribreld:
#  - ROUNDS rounds of READERS slow readers of one DOC_MIB MiB document at
#    once: the server's RSS before the round, during it (every reader has its
#    first bytes; and the highest sample), right after the last reader
#    finished, and 10 s later, with the first second at which RSS was back
#    within 16 MiB of the idle figure;
#  - PUTS saves of a PUT_MIB MiB document: the peak RSS of each (VmHWM, reset
#    before each save), against the body's size.
# These are measurements, not pass/fail checks; the clients do check every
# answer's bytes.
#
#   bench/memory/run.sh [scribreld]      (default build/release/scribreld)
#
# Environment: ROUNDS (3), READERS (50), DOC_MIB (10), PUTS (2), PUT_MIB
# (200), SERVER_CPUS (a taskset list; default: no pinning), SERVER_ENV
# (assignments put before the server's command, e.g.
# "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libjemalloc.so.2"), PORT (18095).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/release/scribreld}")
ROUNDS=${ROUNDS:-3}
READERS=${READERS:-50}
DOC_MIB=${DOC_MIB:-10}
PUTS=${PUTS:-2}
PUT_MIB=${PUT_MIB:-200}
SERVER_CPUS=${SERVER_CPUS:-}
SERVER_ENV=${SERVER_ENV:-}
PORT=${PORT:-18095}
clients="$root/bench/memory/clients.py"

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
hwm_kib() { awk '/^VmHWM/ {print $2}' "/proc/$pid/status"; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

mkdir -p "$work/data" "$work/static"
python3 -c "
import sys
sys.path.insert(0, '$root/bench/memory')
from clients import document
open('$work/data/big.md', 'w').write(document($DOC_MIB))
"

pin=()
[ -n "$SERVER_CPUS" ] && pin=(taskset -c "$SERVER_CPUS")
cd "$work"
# Starts a fresh server; pid is its process.
start_server() {
    # shellcheck disable=SC2086 # SERVER_ENV is a list of assignments
    env $SERVER_ENV "${pin[@]}" "$bin" --host 127.0.0.1 --port "$PORT" --data-dir "$work/data" 2>>"$work/server.log" &
    pid=$!
    for _ in $(seq 1 100); do
        curl -fs "http://127.0.0.1:$PORT/api/health" >/dev/null 2>&1 && break
        sleep 0.1
    done
    curl -fs "http://127.0.0.1:$PORT/api/health" >/dev/null || { echo "server did not come up" >&2; cat "$work/server.log" >&2; exit 1; }
    sleep 1
}
stop_server() {
    kill "$pid"; wait "$pid" 2>/dev/null || true
    pid=
}

start_server
idle=$(rss_kib)
echo "server: $bin${SERVER_ENV:+ with $SERVER_ENV}${SERVER_CPUS:+ on cores $SERVER_CPUS}; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "RSS idle: $(mib "$idle") MiB"
echo
echo "$READERS slow readers of a $DOC_MIB MiB document (RSS in MiB):"
echo
echo "| Round | before | during | highest | after | 10 s later | back within 16 MiB of idle after |"
echo "|---|---|---|---|---|---|---|"
for round in $(seq 1 "$ROUNDS"); do
    before=$(rss_kib)
    out="$work/readers.$round"
    timeout 300 python3 "$clients" readers "$PORT" big "$READERS" "$work/data/big.md" >"$out" &
    cpid=$!
    highest=$before during=
    while kill -0 "$cpid" 2>/dev/null; do
        now=$(rss_kib)
        [ "$now" -gt "$highest" ] && highest=$now
        if [ -z "$during" ] && grep -q started "$out"; then during=$now; fi
        sleep 0.1
    done
    wait "$cpid" || { echo "readers failed in round $round" >&2; exit 1; }
    after=$(rss_kib)
    back=never
    for s in $(seq 1 10); do
        sleep 1
        now=$(rss_kib)
        if [ "$back" = never ] && [ $((now - idle)) -le $((16 * 1024)) ]; then back="${s} s"; fi
    done
    [ $((after - idle)) -le $((16 * 1024)) ] && back="0 s"
    echo "| $round | $(mib "$before") | $(mib "${during:-$highest}") | $(mib "$highest") | $(mib "$after") | $(mib "$now") | $back |"
done


# The saves run on a fresh server, so that what the readers left does not count.
stop_server
rm -f "$work/data/big.md"
start_server
echo
echo "PUT of a $PUT_MIB MiB document to a fresh server (RSS in MiB):"
echo
echo "| Save | body (MiB) | RSS before | peak RSS | peak / body | RSS after |"
echo "|---|---|---|---|---|---|"
for n in $(seq 1 "$PUTS"); do
    before=$(rss_kib)
    # Resets the peak (VmHWM) to the current RSS.
    echo 5 >"/proc/$pid/clear_refs"
    line=$(timeout 300 python3 "$clients" put "$PORT" huge "$PUT_MIB") || { echo "PUT failed" >&2; exit 1; }
    body=${line#put }
    peak=$(hwm_kib)
    sleep 1
    echo "| $n | $(awk -v b="$body" 'BEGIN {printf "%.1f", b / 1048576}') | $(mib "$before") | $(mib "$peak") |" \
        "$(awk -v p="$peak" -v b="$body" 'BEGIN {printf "%.2f", p * 1024 / b}') | $(mib "$(rss_kib)") |"
done
