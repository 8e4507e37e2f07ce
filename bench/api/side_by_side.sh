#!/usr/bin/env bash
# The requests a user of the editor makes, scribreld against nginx in one run:
# nginx serves the same bytes as plain files (the document as its .md file,
# the listing as a file holding scribreld's JSON). Both servers are pinned to
# the same cores, wrk to others; every round starts both afresh and lets them
# take turns on each row, and the summary gives the median of each cell.
# Last, the RSS of each server idle and per idle keep-alive connection.
# The health probe is measured against a canned-answer peer as well
# (bench/http/canned_peer.c, built here with cc: it parses nothing and
# answers every read with the health answer's bytes), pinned like the
# servers, at CONNECTIONS and at PEER_CONNECTIONS (1000) connections.
#
#   bench/api/side_by_side.sh [path/to/scribreld]     (default build/bench/scribreld)
#
# SERVER_CPUS (default 0-1), WRK_CPUS (default 2-9), WRK_THREADS (4),
# CONNECTIONS (64), DURATION (3s), ROUNDS (3), IDLE (5000 connections),
# DOCS (1000 documents in the listing), PEER_CONNECTIONS (1000), IDLE_CLIENTS (the idle-connection
# client, default build/bench/bench/http/scribrel_http_idle_clients). Needs wrk and nginx-light
# (make deps-bench). Only loopback.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/bench/scribreld}")
idle_clients=${IDLE_CLIENTS:-$root/build/bench/bench/http/scribrel_http_idle_clients}
SERVER_CPUS=${SERVER_CPUS:-0-1}
WRK_CPUS=${WRK_CPUS:-2-9}
WRK_THREADS=${WRK_THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-3s}
ROUNDS=${ROUNDS:-3}
IDLE=${IDLE:-5000}
DOCS=${DOCS:-1000}
PEER_CONNECTIONS=${PEER_CONNECTIONS:-1000}
workers=$(taskset -c "$SERVER_CPUS" nproc)

for tool in wrk nginx taskset python3 curl cc; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (make deps-bench)" >&2; exit 1; }
done
[ -x "$idle_clients" ] || { echo "missing: $idle_clients (make bench)" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# scribreld's working directory: static/ and data/. nginx's workers run as
# nobody and must reach the files too.
mkdir -p "$work/ours/static" "$work/ours/data" "$work/nginx/www/api/files" "$work/made"
# Both servers get copies made by cp: a file written in small pieces (head
# from /dev/urandom) sits in the page cache in small folios, and sendfile
# from it cost about 7 % more CPU than from its copy, which would weigh on
# whichever server had the original.
head -c 10240 /dev/urandom >"$work/made/10k.bin"
head -c 1048576 /dev/urandom >"$work/made/1m.bin"
cp "$work/made/10k.bin" "$work/made/1m.bin" "$work/ours/static/"
python3 - "$work" "$DOCS" <<'PY'
import json, sys
work, docs = sys.argv[1], int(sys.argv[2])
# A 10 KiB page and a 4096-byte document of 64 lines.
page = "<!doctype html>\n<title>Scribrel</title>\n"
page += "<!-- " + "y" * (10240 - len(page) - 10) + " -->\n"
assert len(page) == 10240
open(f"{work}/ours/static/index.html", "w").write(page)
open(f"{work}/ours/data/notes.md", "w").write(("m" * 63 + "\n") * 64)
names = ["notes"] + [f"doc{i:04d}" for i in range(1, docs)]
for n in names[1:]:
    open(f"{work}/ours/data/{n}.md", "w").write(f"# {n}\n")
names.sort()
open(f"{work}/nginx/www/list.json", "w").write(json.dumps(names, separators=(",", ":")) + "\n")
PY
cp "$work/made/10k.bin" "$work/made/1m.bin" "$work/ours/static/index.html" "$work/nginx/www/"
cp "$work/ours/data/notes.md" "$work/nginx/www/api/files/notes"
chmod -R a+rX "$work"
cc -O2 -pthread -o "$work/canned_peer" "$root/bench/http/canned_peer.c"

source "$root/bench/ports.sh"

start_ours() {
    ours_port=$(free_port)
    (cd "$work/ours" && exec taskset -c "$SERVER_CPUS" "$bin" --port "$ours_port" 2>>"$work/ours.log") &
    ours_pid=$!
    pids+=("$ours_pid")
    wait_port "$ours_port"
}
start_nginx() {
    nginx_port=$(free_port)
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile 20000;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 20000; multi_accept on; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    server_tokens off;
    keepalive_requests 1000000000;
    keepalive_timeout 3600s;
    client_body_temp_path $work/nginx;
    include /etc/nginx/mime.types;
    server {
        listen 127.0.0.1:$nginx_port reuseport;
        root $work/nginx/www;
        location = /api/health {
            default_type application/json;
            add_header Access-Control-Allow-Origin "*";
            add_header Access-Control-Allow-Methods "GET, POST, PUT, DELETE, OPTIONS";
            add_header Access-Control-Allow-Headers "Content-Type";
            return 200 '{"status":"ok"}\n';
        }
        location = /api/files { default_type application/json; alias $work/nginx/www/list.json; }
        location = /api/files/notes { default_type text/markdown; }
    }
}
CONF
    taskset -c "$SERVER_CPUS" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    wait_port "$nginx_port"
}
start_peer() {
    peer_port=$(free_port)
    taskset -c "$SERVER_CPUS" "$work/canned_peer" "$peer_port" &
    peer_pid=$!
    pids+=("$peer_pid")
    wait_port "$peer_port"
}
stop() {
    kill "$1"
    wait "$1" 2>/dev/null || true
}

# CPU time (user + system, clock ticks) of a process and its children.
cpu_ticks() {
    local total=0 p
    for p in $1 $(pgrep -P "$1" || true); do
        total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat")))
    done
    echo "$total"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))

# "requests/s p99 errors cpu" of one wrk run against the server pid: cpu is
# the server's CPU time per answered request, in microseconds.
load() {
    local pid=$1 url=$2
    shift 2
    local out before after
    before=$(cpu_ticks "$pid")
    out=$(taskset -c "$WRK_CPUS" wrk --latency -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" "$@" "$url")
    after=$(cpu_ticks "$pid")
    awk -v ticks=$((after - before)) -v tick_us="$tick_us" '
         /requests in/ {n = $1} /^Requests\/sec:/ {rps = $2} $1 == "99%" {p99 = $2}
         /Non-2xx/ {bad += $NF} /Socket errors/ {for (i = 3; i <= NF; i++) bad += $i + 0}
         END {printf "%s %s %d %.1f\n", rps, p99, bad + 0, n ? ticks * tick_us / n : 0}' <<<"$out"
}

# RSS growth per idle keep-alive connection, $IDLE of them, each after one answered request.
per_conn() {
    local port=$1 pid=$2 before after fifo cpid
    before=$(rss_kib "$pid")
    fifo="$work/idle.fifo"
    rm -f "$fifo"
    mkfifo "$fifo"
    taskset -c "$WRK_CPUS" "$idle_clients" "$port" "$IDLE" <"$fifo" >"$work/idle.out" &
    cpid=$!
    exec 4>"$fifo"
    for _ in $(seq 1 400); do grep -q ready "$work/idle.out" 2>/dev/null && break; sleep 0.05; done
    grep -q ready "$work/idle.out" || { echo "idle clients did not get ready" >&2; exit 1; }
    sleep 1
    after=$(rss_kib "$pid")
    exec 4>&-
    wait "$cpid" || true
    rm -f "$work/idle.out"
    echo $(((after - before) * 1024 / IDLE))
}

check_same() {  # path: scribreld and nginx answer the same bytes for static files
    curl -sf "http://127.0.0.1:$ours_port$1" | cmp -s - <(curl -sf "http://127.0.0.1:$nginx_port$1") || {
        echo "the servers answer $1 differently" >&2
        exit 1
    }
}

rows=(
    "GET /api/health|/api/health"
    "GET /10k.bin (static, 10 KiB)|/10k.bin"
    "GET /1m.bin (static, 1 MiB)|/1m.bin"
    "GET / (index.html, 10 KiB)|/"
    "GET /api/files/notes (4 KiB document)|/api/files/notes"
    "GET /api/files ($DOCS documents)|/api/files"
)

echo "server cores: $SERVER_CPUS ($workers), wrk cores: $WRK_CPUS ($WRK_THREADS threads, $CONNECTIONS connections)," \
    "$DURATION per run, $ROUNDS rounds, $IDLE idle connections, load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/results"
for round in $(seq 1 "$ROUNDS"); do
    start_ours
    start_nginx
    sleep 0.5
    echo "RSS at start (MiB)|$(awk '{printf "%.2f", $1 / 1024}' <<<"$(rss_kib "$ours_pid")")|$(awk '{printf "%.2f", $1 / 1024}' <<<"$(rss_kib "$nginx_pid")")" >>"$work/results"
    for p in /10k.bin /1m.bin /; do check_same "$p"; done
    curl -sf "http://127.0.0.1:$nginx_port/api/files" | cmp -s - <(curl -sf "http://127.0.0.1:$ours_port/api/files") ||
        { echo "the listings differ" >&2; exit 1; }
    curl -sf "http://127.0.0.1:$nginx_port/api/files/notes" | cmp -s - "$work/ours/data/notes.md" ||
        { echo "nginx does not serve the document" >&2; exit 1; }
    sleep 0.5
    echo "RSS idle after those checks (MiB)|$(awk '{printf "%.2f", $1 / 1024}' <<<"$(rss_kib "$ours_pid")")|$(awk '{printf "%.2f", $1 / 1024}' <<<"$(rss_kib "$nginx_pid")")" >>"$work/results"
    for row in "${rows[@]}"; do
        label=${row%%|*}
        path=${row#*|}
        ours=$(load "$ours_pid" "http://127.0.0.1:$ours_port$path")
        theirs=$(load "$nginx_pid" "http://127.0.0.1:$nginx_port$path")
        echo "$label|$ours|$theirs" >>"$work/results"
    done
    start_peer
    for c in "$CONNECTIONS" "$PEER_CONNECTIONS"; do
        ours=$(CONNECTIONS=$c load "$ours_pid" "http://127.0.0.1:$ours_port/api/health")
        theirs=$(CONNECTIONS=$c load "$peer_pid" "http://127.0.0.1:$peer_port/api/health")
        echo "GET /api/health, $c connections, against the canned peer|$ours|$theirs" >>"$work/results"
    done
    stop "$peer_pid"
    ours=$(load "$ours_pid" "http://127.0.0.1:$ours_port/api/files/bench" -s "$root/bench/api/put.lua")
    echo "PUT /api/files/bench (4 KiB body)|$ours|- - - -" >>"$work/results"
    echo "RSS per idle connection (bytes)|$(per_conn "$ours_port" "$ours_pid")|$(per_conn "$nginx_port" "$nginx_pid")" >>"$work/results"
    stop "$ours_pid"
    stop "$nginx_pid"
    # The PUTs must have saved what they sent; the next round lists the documents it started with.
    [ "$(wc -c <"$work/ours/data/bench.md")" -eq $((4096 - 14 - 63)) ] || { echo "bench.md has the wrong size" >&2; exit 1; }
    rm "$work/ours/data/bench.md"
    echo "round $round done" >&2
done
python3 - "$work/results" "$ROUNDS" <<'PY'
import re, statistics, sys
def ms(v):
    m = re.fullmatch(r"([0-9.]+)(us|ms|s)", v)
    return float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
rows = {}
for line in open(sys.argv[1]):
    label, ours, theirs = line.rstrip("\n").split("|")
    rows.setdefault(label, []).append((ours.split(), theirs.split()))
print(f"\nMedian of {sys.argv[2]} rounds (errors: non-2xx answers and socket errors, summed over the rounds):\n")
print("| request | scribreld | p99 | CPU/request | nginx (or the canned peer) | p99 | CPU/request | ratio (rounds) | errors |")
print("|---|---|---|---|---|---|---|---|---|")
for label, runs in rows.items():
    if label.endswith("(MiB)") or label.endswith("(bytes)"):
        a = statistics.median(float(o[0]) for o, _ in runs)
        b = statistics.median(float(t[0]) for _, t in runs)
        print(f"| {label} | {a:g} | | | {b:g} | | | | |")
        continue
    a = statistics.median(float(o[0]) for o, _ in runs)
    ap = statistics.median(ms(o[1]) for o, _ in runs)
    ac = statistics.median(float(o[3]) for o, _ in runs)
    errors = sum(int(o[2]) for o, _ in runs)
    if runs[0][1][0] == "-":
        print(f"| {label} | {a:,.0f} | {ap:.2f} ms | {ac:.1f} us | - | | | | {errors} |")
        continue
    b = statistics.median(float(t[0]) for _, t in runs)
    bp = statistics.median(ms(t[1]) for _, t in runs)
    bc = statistics.median(float(t[3]) for _, t in runs)
    errors += sum(int(t[2]) for _, t in runs)
    rounds = " ".join(f"{float(o[0]) / float(t[0]):.2f}" for o, t in runs)
    print(f"| {label} | {a:,.0f} | {ap:.2f} ms | {ac:.1f} us | {b:,.0f} | {bp:.2f} ms | {bc:.1f} us | {a / b:.2f} ({rounds}) | {errors} |")
PY
