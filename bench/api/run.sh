#!/bin/sh
# File API over HTTP: wrk on loopback against the real scribreld.
#   GET /api/health, GET /api/files/notes (a 4 KiB document) and PUT
#   /api/files/bench (a 4 KiB body), each at 64 connections, in one run of the
#   server; server and wrk pinned to separate cores.
#
#   bench/api/run.sh [scribreld] [duration]
# Environment: SERVER_CPUS (default 0-3), WRK_CPUS (default 4-7), WRK_THREADS
# (default 4), CONNECTIONS (default 64), PORT (default 18089).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-build/api/scribreld}")
duration=${2:-10s}
server_cpus=${SERVER_CPUS:-0-3}
wrk_cpus=${WRK_CPUS:-4-7}
threads=${WRK_THREADS:-4}
conns=${CONNECTIONS:-64}
port=${PORT:-18089}

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/data" "$work/static"
# A 4096-byte document: 64 lines of 63 characters and a line feed.
i=0
while [ $i -lt 64 ]; do
    printf '%s\n' "$(printf 'm%.0s' $(seq 63))" >>"$work/data/notes.md"
    i=$((i + 1))
done
[ "$(wc -c <"$work/data/notes.md")" -eq 4096 ]

cd "$work"
taskset -c "$server_cpus" "$bin" --host 127.0.0.1 --port "$port" --data-dir "$work/data" 2>"$work/server.log" &
pid=$!
tries=0
until curl -fs "http://127.0.0.1:$port/api/health" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "server did not come up" >&2; cat "$work/server.log" >&2; exit 1; fi
    sleep 0.1
done

# Non-2xx answers and socket errors are counted, so a broken run cannot pass for a fast one.
echo "| Request | Requests/s | Latency avg | Latency p99 | Non-2xx or errors |"
echo "|---|---|---|---|---|"
measure() {
    label=$1
    shift
    out=$(taskset -c "$wrk_cpus" wrk --latency -t "$threads" -c "$conns" -d "$duration" "$@")
    rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
    avg=$(echo "$out" | awk '$1 == "Latency" {print $2; exit}')
    p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
    bad=$(echo "$out" | awk '/Non-2xx/ {n += $NF} /Socket errors/ {for (i = 3; i <= NF; i++) n += $i + 0} END {print n + 0}')
    echo "| $label | $rps | $avg | $p99 | $bad |"
}
url="http://127.0.0.1:$port"
measure "GET /api/health" "$url/api/health"
measure "GET /api/files/notes (4 KiB)" "$url/api/files/notes"
measure "PUT /api/files/bench (4 KiB body)" -s "$here/put.lua" "$url/api/files/bench"
# The PUTs must have saved what they sent.
[ "$(wc -c <"$work/data/bench.md")" -eq $((4096 - 14 - 63)) ] || { echo "bench.md has the wrong size" >&2; exit 1; }
