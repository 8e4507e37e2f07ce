#!/bin/sh
# GET of a 4 KiB document, two builds of scribreld against each other in one
# run: both serve copies of the same data directory, and wrk measures them in
# turn (A B, B A, A B, ...) so that the machine's changing load falls on both.
# Prints each round and the medians: requests/s, and the server's CPU time
# (user + system, from /proc) per request, which moves less with the load of
# the rest of the machine; then the medians of the rounds' own ratios.
#
#   bench/api/etag_ab.sh BUILD_A BUILD_B [rounds] [duration]
# Environment: SERVER_CPUS (default 0-3), WRK_CPUS (default 4-7), WRK_THREADS
# (default 4), CONNECTIONS (default 64), PORT (default 18091; B uses PORT+1).
set -eu

bin_a=$(realpath "$1")
bin_b=$(realpath "$2")
rounds=${3:-5}
duration=${4:-5s}
server_cpus=${SERVER_CPUS:-0-3}
wrk_cpus=${WRK_CPUS:-4-7}
threads=${WRK_THREADS:-4}
conns=${CONNECTIONS:-64}
port=${PORT:-18091}

work=$(mktemp -d)
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A 4096-byte document: 64 lines of 63 characters and a line feed.
mkdir -p "$work/a/data" "$work/a/static"
i=0
while [ $i -lt 64 ]; do
    printf '%s\n' "$(printf 'm%.0s' $(seq 63))" >>"$work/a/data/notes.md"
    i=$((i + 1))
done
cp -r "$work/a" "$work/b"

start() {  # dir binary port
    (cd "$1" && exec taskset -c "$server_cpus" "$2" --host 127.0.0.1 --port "$3" --data-dir "$1/data" 2>"$1/server.log") &
    pids="$pids $!"
    tries=0
    until curl -fs "http://127.0.0.1:$3/api/health" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ]; then echo "server did not come up" >&2; cat "$1/server.log" >&2; exit 1; fi
        sleep 0.1
    done
}
start "$work/a" "$bin_a" "$port"
pid_a=$!
start "$work/b" "$bin_b" $((port + 1))
pid_b=$!
tick=$(getconf CLK_TCK)

cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# A request without an answer within 10 s counts as a socket error; any
# socket error or non-2xx answer fails the run.
measure() {  # port pid -> "requests/s cpu-us-per-request"
    before=$(cpu "$2")
    out=$(taskset -c "$wrk_cpus" wrk --timeout 10s -t "$threads" -c "$conns" -d "$duration" "http://127.0.0.1:$1/api/files/notes")
    after=$(cpu "$2")
    if echo "$out" | grep -q -e Non-2xx -e "Socket errors"; then echo "$out" >&2; exit 1; fi
    rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
    n=$(echo "$out" | awk '/requests in/ {print $1}')
    echo "$rps $(echo "$before $after $n $tick" | awk '{printf "%.2f", ($2 - $1) / $4 * 1e6 / $3}')"
}
echo "| round | A req/s | B req/s | B/A | A CPU us/req | B CPU us/req | B/A |"
echo "|---|---|---|---|---|---|---|"
r=1
while [ $r -le "$rounds" ]; do
    # Which goes first alternates, so that neither build always runs second.
    if [ $((r % 2)) -eq 1 ]; then
        a=$(measure "$port" "$pid_a")
        b=$(measure $((port + 1)) "$pid_b")
    else
        b=$(measure $((port + 1)) "$pid_b")
        a=$(measure "$port" "$pid_a")
    fi
    echo "$a $b" >>"$work/rates"
    echo "$a $b" | awk -v r=$r '{printf "| %d | %s | %s | %.3f | %s | %s | %.3f |\n", r, $1, $3, $3 / $1, $2, $4, $4 / $2}'
    r=$((r + 1))
done
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m1=$(cut -d' ' -f1 "$work/rates" | median)
m2=$(cut -d' ' -f2 "$work/rates" | median)
m3=$(cut -d' ' -f3 "$work/rates" | median)
m4=$(cut -d' ' -f4 "$work/rates" | median)
echo "$m1 $m2 $m3 $m4" | awk '{printf "| median | %s | %s | %.3f | %s | %s | %.3f |\n", $1, $3, $3 / $1, $2, $4, $4 / $2}'
# The median of the rounds' own ratios: each compares two runs a few seconds apart.
r1=$(awk '{print $3 / $1}' "$work/rates" | median)
r2=$(awk '{print $4 / $2}' "$work/rates" | median)
echo "| median of the rounds' B/A | | | $(printf %.3f "$r1") | | | $(printf %.3f "$r2") |"
