#!/usr/bin/env bash
# User-space instructions per request (GET /api/health unless told) under
# callgrind: a count that, unlike requests per second, does not move with the
# machine's load. The server runs under valgrind with instrumentation off; wrk
# warms it up, the count covers a second wrk run, and the total is divided by
# its requests. The server's data directory holds a 4096-byte document
# "notes" (64 lines) and its static/ a 10 KiB index.html, so that
# api/files/notes and the empty path (GET /) can be counted too.
#
#   bench/http/instructions.sh [path/to/scribreld] [url-path]
# With DOC_BYTES=n notes.md has n bytes instead (lines of 63 letters and a
# line feed). valgrind 3.19 answers openat2 with ENOSYS, so that the reads
# the caches would answer on the network thread go to the pool; OPENAT2_SHIM=1
# preloads bench/http/openat2_shim.c (built here with cc), which makes openat2
# an openat, to count the network thread's path.
#
# Needs valgrind and wrk (make deps-bench). Only loopback.
set -euo pipefail

bin=$(realpath "${1:-build/bench/scribreld}")
path=${2-api/health}
PORT=${PORT:-18495}
for tool in valgrind callgrind_control wrk; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
mkdir -p "$work/data"
if [ -n "${DOC_BYTES:-}" ]; then
    head -c "$DOC_BYTES" < <(yes "$(printf 'm%.0s' $(seq 63))") >"$work/data/notes.md"
fi
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/static"
[ -n "${DOC_BYTES:-}" ] || for _ in $(seq 64); do printf '%063d\n' 0; done >"$work/data/notes.md"
head -c 10240 /dev/zero | tr '\0' x >"$work/static/index.html"

preload=
if [ "${OPENAT2_SHIM:-0}" = 1 ]; then
    cc -O2 -shared -fPIC -o "$work/openat2_shim.so" "$(dirname "$0")/openat2_shim.c" -ldl
    preload="$work/openat2_shim.so"
fi
(cd "$work" && exec env ${preload:+LD_PRELOAD="$preload"} valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/out" \
    "$bin" --port "$PORT" --data-dir "$work/data" 2>"$work/valgrind.log") &
pid=$!
for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.1
done
wrk -t1 -c8 -d1s "http://127.0.0.1:$PORT/$path" >/dev/null
callgrind_control -i on "$pid" >/dev/null 2>&1
requests=$(wrk -t2 -c16 -d4s "http://127.0.0.1:$PORT/$path" | awk '/requests in/ {print $1}')
callgrind_control -d "$pid" >/dev/null 2>&1
# The dump is written while the server goes on; under load that takes a while.
for _ in $(seq 100); do
    compgen -G "$work/out.*" >/dev/null && grep -q '^summary:' "$work"/out.* 2>/dev/null && break
    sleep 0.1
done
total=$(cat "$work"/out.* | awk '/^summary:/ {s += $2} END {print s}')
echo "/$path: $requests requests, $((total / requests)) instructions per request"
