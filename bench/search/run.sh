#!/usr/bin/env bash
# Search beside ripgrep on the same documents and the same cores:
#   - 10,000 documents of about 4 KiB, then 1,000 of about 40 KiB (mixed
#     English words, some accented, headings, lists), each in a fresh server;
#   - the first search (which makes the folded copy), RSS before it, warm,
#     after the timed queries and after a load of saves;
#   - one-term, two-term and phrase queries, ROUNDS times each list: the time
#     from sending the request to the end of the answer on a keep-alive
#     loopback connection (p50, p99); and ripgrep
#     (rg --fixed-strings --ignore-case --count-matches, the terms as -e
#     patterns) over the same directory, pinned to the same cores, its cache
#     warm from the server's reads, RG_ROUNDS times each list;
#   - queries while 16 clients save 4 KiB documents for SAVE_SECONDS.
# Measurements, not pass/fail checks.
#
#   bench/search/run.sh [scribreld]      (default build/release/scribreld)
#
# Environment: SERVER_CPUS (a taskset list, default 2,3), CLIENT_CPUS
# (default 4-7), ROUNDS (25), RG_ROUNDS (3), SAVE_SECONDS (10).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/release/scribreld}")
SERVER_CPUS=${SERVER_CPUS:-2,3}
CLIENT_CPUS=${CLIENT_CPUS:-4-7}
# shellcheck source=../ports.sh
. "$root/bench/ports.sh"

work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "uptime: $(uptime)"
echo "server cores: $SERVER_CPUS; clients: $CLIENT_CPUS; $(rg --version | head -1)"
for set in "10000 4" "1000 40"; do
    read -r count kib <<<"$set"
    data="$work/data-$count"
    python3 "$root/bench/search/search.py" generate "$data" "$count" "$kib"
    echo "== $count documents of about $kib KiB ($(du -sh --apparent-size "$data" | cut -f1))"
    port=$(free_port)
    (cd "$work" && exec taskset -c "$SERVER_CPUS" "$bin" --port "$port" --data-dir "$data" 2>>"$work/server.log") &
    pid=$!
    wait_port "$port"
    sleep 0.5
    taskset -c "$CLIENT_CPUS" python3 "$root/bench/search/search.py" measure "$port" "$pid" "$data" "$SERVER_CPUS"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    rm -rf "$data"
done
echo "uptime: $(uptime)"
