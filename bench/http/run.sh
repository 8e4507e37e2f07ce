#!/usr/bin/env bash
# scribreld against nginx on loopback, side by side in one run: GET
# /api/health with wrk at 64 and 1,000 keep-alive connections (requests/s,
# p99 latency), RSS idle, and RSS per idle keep-alive connection with
# 10,000 open. Also the engine alone (bench_server) with one event loop per
# thread and with one loop shared by all threads.
#
#   bench/http/run.sh [build-dir]        (default build/bench, from `make bench`)
#
# SERVER_CPUS / WRK_CPUS choose the cores (taskset lists), DURATION the
# length of each wrk run, IDLE the number of idle connections, ROUNDS how
# many times the servers take turns (the summary gives the median of each
# column, so that load from elsewhere on the machine shows less).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
SERVER_CPUS=${SERVER_CPUS:-0-3}
WRK_CPUS=${WRK_CPUS:-4-11}
DURATION=${DURATION:-10s}
IDLE=${IDLE:-10000}
ROUNDS=${ROUNDS:-3}
workers=$(taskset -c "$SERVER_CPUS" nproc)
wrk_threads=$(taskset -c "$WRK_CPUS" nproc)

for tool in wrk nginx taskset; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (make deps-bench)" >&2; exit 1; }
done
# As many descriptors as allowed: both ends of $IDLE connections live on this machine.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

source "$root/bench/ports.sh"

# wrk at $2 connections against port $1: "requests/s p99".
load() {
    local out
    out=$(taskset -c "$WRK_CPUS" wrk -t"$wrk_threads" -c"$2" -d"$DURATION" --latency "http://127.0.0.1:$1/api/health")
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    local errors
    errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" || true)
    [ -n "$errors" ] && echo "  wrk: $errors" >&2
    echo "$rps $p99"
}

# Idle RSS, then RSS with $IDLE idle keep-alive connections: "idleKiB perConnBytes".
idle_cost() {
    local port=$1 pid=$2 before after fifo
    before=$(rss_kib "$pid")
    fifo="$work/idle.$port"
    mkfifo "$fifo"
    taskset -c "$WRK_CPUS" "$build/bench/http/scribrel_http_idle_clients" "$port" "$IDLE" <"$fifo" >"$work/idle.out.$port" &
    local cpid=$!
    exec 4>"$fifo"
    for _ in $(seq 1 400); do grep -q ready "$work/idle.out.$port" 2>/dev/null && break; sleep 0.05; done
    sleep 1
    after=$(rss_kib "$pid")
    exec 4>&-
    wait "$cpid" || true
    echo "$before $(( (after - before) * 1024 / IDLE ))"
}

measure() {  # name port pid
    local name=$1 port=$2 pid=$3
    sleep 0.5
    local idle
    idle=$(rss_kib "$pid")
    taskset -c "$WRK_CPUS" wrk -t"$wrk_threads" -c64 -d2s "http://127.0.0.1:$port/api/health" >/dev/null
    local r64 r1000 cost
    r64=$(load "$port" 64)
    r1000=$(load "$port" 1000)
    cost=$(idle_cost "$port" "$pid")
    printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$name" ${r64} ${r1000} "$(awk '{printf "%.1f", $1/1024}' <<<"$idle")" \
        "$(awk '{print $2}' <<<"$cost")" | tee -a "$work/rows"
}

echo "server cores: $SERVER_CPUS ($workers), wrk cores: $WRK_CPUS ($wrk_threads threads), $DURATION per run, $IDLE idle connections"
echo
echo "| server | req/s @64 | p99 @64 | req/s @1000 | p99 @1000 | RSS idle (MiB) | RSS per idle conn (bytes) |"
echo "|---|---|---|---|---|---|---|"

mkdir -p "$work/scribreld"
cp -r "$root/static" "$work/scribreld/static" 2>/dev/null || mkdir -p "$work/scribreld/static"
for round in $(seq 1 "$ROUNDS"); do
    # scribreld itself, in a fresh working directory with the static files.
    port=$(free_port)
    (cd "$work/scribreld" && exec taskset -c "$SERVER_CPUS" "$build/scribreld" --port "$port" 2>"$work/scribreld.log") &
    spid=$!
    pids+=("$spid")
    wait_port "$port"
    measure scribreld "$port" "$spid"
    kill "$spid"; wait "$spid" 2>/dev/null || true

    # nginx with as many workers as scribreld has threads.
    mkdir -p "$work/nginx"
    port=$(free_port)
    sed -e "s|@WORKERS@|$workers|" -e "s|@PREFIX@|$work/nginx|g" -e "s|@PORT@|$port|" \
        -e "s|@ROOT@|$work/scribreld/static|" "$root/bench/http/nginx.conf" >"$work/nginx/nginx.conf"
    taskset -c "$SERVER_CPUS" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    npid=$!
    pids+=("$npid")
    wait_port "$port"
    measure "nginx ($workers workers)" "$port" "$npid"
    kill "$npid"; wait "$npid" 2>/dev/null || true

    # The engine alone, both threading layouts.
    for layout in loops shared; do
        port=$(free_port)
        taskset -c "$SERVER_CPUS" "$build/bench/http/scribrel_http_bench_server" "$port" "$workers" "$layout" &
        bpid=$!
        pids+=("$bpid")
        wait_port "$port"
        measure "engine, $([ $layout = loops ] && echo "one loop per thread" || echo "one shared loop")" "$port" "$bpid"
        kill "$bpid"; wait "$bpid" 2>/dev/null || true
    done
done

echo
echo "Median of $ROUNDS rounds:"
echo
echo "| server | req/s @64 | p99 @64 | req/s @1000 | p99 @1000 | RSS idle (MiB) | RSS per idle conn (bytes) |"
echo "|---|---|---|---|---|---|---|"
python3 - "$work/rows" <<'PY'
import re, statistics, sys
def num(v):  # wrk writes latencies as 812.00us, 7.12ms, 1.20s
    m = re.fullmatch(r"([0-9.]+)(us|ms|s)?", v)
    scale = {"us": 0.001, "ms": 1, "s": 1000, None: 1}[m.group(2)]
    return float(m.group(1)) * scale
rows = {}
for line in open(sys.argv[1]):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    rows.setdefault(cells[0], []).append(cells[1:])
for name, runs in rows.items():
    cols = list(zip(*runs))
    med = [statistics.median(num(v) for v in col) for col in cols]
    print(f"| {name} | {med[0]:.0f} | {med[1]:.2f}ms | {med[2]:.0f} | {med[3]:.2f}ms | {med[4]:.1f} | {med[5]:.0f} |")
PY
