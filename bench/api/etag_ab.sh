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

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/two_builds.sh"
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

start "$work/a" "$bin_a" "$port"
pid_a=$!
start "$work/b" "$bin_b" $((port + 1))
pid_b=$!
tick=$(getconf CLK_TCK)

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
ab_rounds "$rounds" "$port" "$pid_a" $((port + 1)) "$pid_b" us/req "$work/rates"
