#!/bin/sh
# Server CPU per MiB of a large document's GET, two builds of scribreld against
# each other in one run: both serve copies of one data directory holding the
# markdown-like document of run.sh (DOC_MIB MiB), and wrk measures them in
# turn (A B, B A, ...) so that the machine's changing load falls on both.
# Prints each round and the medians: requests/s, and the server's CPU time
# (user + system, from /proc) per request divided by the document's size;
# then the medians of the rounds' own ratios.
#
#   bench/memory/cpu_ab.sh BUILD_A BUILD_B [rounds] [duration]
# Environment: DOC_MIB (1), SERVER_CPUS (0-3), WRK_CPUS (4-7), WRK_THREADS
# (4), CONNECTIONS (16), PORT (18097; B uses PORT+1).
set -eu

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/two_builds.sh"
bin_a=$(realpath "$1")
bin_b=$(realpath "$2")
rounds=${3:-5}
duration=${4:-5s}
doc_mib=${DOC_MIB:-1}
server_cpus=${SERVER_CPUS:-0-3}
wrk_cpus=${WRK_CPUS:-4-7}
threads=${WRK_THREADS:-4}
conns=${CONNECTIONS:-16}
port=${PORT:-18097}

work=$(mktemp -d)
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/a/data" "$work/a/static"
python3 -c "
import sys
sys.path.insert(0, '$root/bench/memory')
from clients import document
open('$work/a/data/big.md', 'w').write(document($doc_mib))
"
cp -r "$work/a" "$work/b"
mib=$(stat -c %s "$work/a/data/big.md" | awk '{printf "%.4f", $1 / 1048576}')

start "$work/a" "$bin_a" "$port"
pid_a=$!
start "$work/b" "$bin_b" $((port + 1))
pid_b=$!
tick=$(getconf CLK_TCK)

echo "document: $mib MiB; server on cores $server_cpus, wrk on $wrk_cpus, $conns connections; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
# Any socket error or non-2xx answer fails the run.
measure() {  # port pid -> "requests/s cpu-ms-per-MiB"
    before=$(cpu "$2")
    out=$(taskset -c "$wrk_cpus" wrk --timeout 10s -t "$threads" -c "$conns" -d "$duration" "http://127.0.0.1:$1/api/files/big")
    after=$(cpu "$2")
    if echo "$out" | grep -q -e Non-2xx -e "Socket errors"; then echo "$out" >&2; exit 1; fi
    rps=$(echo "$out" | awk '/^Requests\/sec:/ {print $2}')
    n=$(echo "$out" | awk '/requests in/ {print $1}')
    echo "$rps $(echo "$before $after $n $tick $mib" | awk '{printf "%.2f", ($2 - $1) / $4 * 1e3 / $3 / $5}')"
}
ab_rounds "$rounds" "$port" "$pid_a" $((port + 1)) "$pid_b" ms/MiB "$work/rates"
