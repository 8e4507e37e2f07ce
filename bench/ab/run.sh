#!/usr/bin/env bash
# Two builds of scribreld against each other in one run, on the same
# requests: both serve copies of one working directory (a 4 KiB document,
# DOCS small documents, a 10 KiB and a 1 MiB static file, a 10 KiB
# index.html), pinned to the same cores, and wrk measures them in turn for
# each path (A B, then B A in the next round, ...) so that the machine's
# changing load falls on both. Prints every round and, per path, the medians
# of requests/s and of the server's CPU time (user + system, from /proc) per
# answered request, and the median
# of the rounds' own B/A ratios.
#
#   bench/ab/run.sh BUILD_A BUILD_B [path ...]    (default: /api/files)
#
# SERVER_CPUS (default 0-1), WRK_CPUS (default 2-9), WRK_THREADS (4),
# CONNECTIONS (64), DURATION (3s), ROUNDS (5), DOCS (1000), SERVER_ENV
# (assignments put before both servers' command), SAME (1: first check that
# both answer each path with the same bytes; 0 skips that, e.g. against
# bench/http/canned_peer.c, whose Date never changes). Only loopback.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin_a=$(realpath "$1")
bin_b=$(realpath "$2")
shift 2
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(/api/files)
SERVER_CPUS=${SERVER_CPUS:-0-1}
WRK_CPUS=${WRK_CPUS:-2-9}
WRK_THREADS=${WRK_THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-3s}
ROUNDS=${ROUNDS:-5}
DOCS=${DOCS:-1000}
SERVER_ENV=${SERVER_ENV:-}
SAME=${SAME:-1}

for tool in wrk taskset python3 curl; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (make deps-bench)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/a/static" "$work/a/data" "$work/made"
# Both builds get copies made by cp (the first copy of a file written in
# small pieces would sit in the page cache in smaller folios, and sendfile
# from it cost more: bench/README.md).
head -c 10240 /dev/urandom >"$work/made/10k.bin"
head -c 1048576 /dev/urandom >"$work/made/1m.bin"
cp "$work/made/10k.bin" "$work/made/1m.bin" "$work/a/static/"
python3 - "$work/a" "$DOCS" <<'PY'
import sys
work, docs = sys.argv[1], int(sys.argv[2])
open(f"{work}/data/notes.md", "w").write(("m" * 63 + "\n") * 64)
# GET / answers with a 10 KiB index page, as in bench/api/side_by_side.sh.
page = "<!doctype html>\n<title>Scribrel</title>\n"
page += "<!-- " + "y" * (10240 - len(page) - 10) + " -->\n"
open(f"{work}/static/index.html", "w").write(page)
for i in range(1, docs):
    open(f"{work}/data/doc{i:04d}.md", "w").write(f"# doc{i:04d}\n")
PY
cp -r "$work/a" "$work/b"

source "$root/bench/ports.sh"

start() {  # dir binary: sets port and pid
    port=$(free_port)
    (cd "$1" && exec env $SERVER_ENV taskset -c "$SERVER_CPUS" "$2" --port "$port" 2>"$1/server.log") &
    pid=$!
    pids+=("$pid")
    wait_port "$port"
}
start "$work/a" "$bin_a"
port_a=$port pid_a=$pid
start "$work/b" "$bin_b"
port_b=$port pid_b=$pid

for p in "${paths[@]}"; do
    [ "$SAME" = 1 ] || break
    curl -sf "http://127.0.0.1:$port_a$p" | cmp -s - <(curl -sf "http://127.0.0.1:$port_b$p") ||
        { echo "the builds answer $p differently" >&2; exit 1; }
done

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tick=$(getconf CLK_TCK)
# "requests/s cpu-us-per-request" of one wrk run; any socket error or non-2xx
# answer ends the run.
measure() {  # port pid path
    local before after out rps n
    before=$(cpu "$2")
    out=$(taskset -c "$WRK_CPUS" wrk --timeout 10s -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" "http://127.0.0.1:$1$3")
    after=$(cpu "$2")
    if grep -q -e Non-2xx -e "Socket errors" <<<"$out"; then echo "$out" >&2; exit 1; fi
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    n=$(awk '/requests in/ {print $1}' <<<"$out")
    awk -v r="$rps" -v t=$((after - before)) -v n="$n" -v k="$tick" 'BEGIN {printf "%s %.1f", r, t / k * 1e6 / n}'
}

echo "A: $bin_a"
echo "B: $bin_b"
echo "server cores: $SERVER_CPUS ($(taskset -c "$SERVER_CPUS" nproc)), wrk cores: $WRK_CPUS ($WRK_THREADS threads," \
    "$CONNECTIONS connections), $DURATION per run, $ROUNDS rounds; $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| path | round | A req/s | B req/s | B/A | A CPU us/req | B CPU us/req | B/A |"
echo "|---|---|---|---|---|---|---|---|"
for r in $(seq 1 "$ROUNDS"); do
    for p in "${paths[@]}"; do
        if [ $((r % 2)) -eq 1 ]; then
            a=$(measure "$port_a" "$pid_a" "$p")
            b=$(measure "$port_b" "$pid_b" "$p")
        else
            b=$(measure "$port_b" "$pid_b" "$p")
            a=$(measure "$port_a" "$pid_a" "$p")
        fi
        echo "$p $a $b" >>"$work/rates"
        awk -v r="$r" '{printf "| %s | %d | %s | %s | %.3f | %s | %s | %.3f |\n", $1, r, $2, $4, $4 / $2, $3, $5, $5 / $3}' <<<"$p $a $b"
    done
done
python3 - "$work/rates" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    p, *v = line.split()
    rows.setdefault(p, []).append([float(x) for x in v])
print("\n| path | A req/s | B req/s | B/A | rounds' B/A | A CPU us/req | B CPU us/req | B/A | rounds' B/A |")
print("|---|---|---|---|---|---|---|---|---|")
for p, runs in rows.items():
    m = [statistics.median(r[i] for r in runs) for i in range(4)]
    rr = statistics.median(r[2] / r[0] for r in runs)
    rc = statistics.median(r[3] / r[1] for r in runs)
    print(f"| {p} | {m[0]:,.0f} | {m[2]:,.0f} | {m[2] / m[0]:.2f} | {rr:.2f} | {m[1]:.1f} | {m[3]:.1f} | {m[3] / m[1]:.2f} | {rc:.2f} |")
PY
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
