#!/usr/bin/env bash
# Static files: scribreld against nginx serving the same directory, a 10 KiB
# and a 1 MiB file, 64 keep-alive connections, wrk on cores of its own.
#
#   bench/static/run.sh [path/to/scribreld]
#
# Needs wrk and nginx-light (make deps-bench installs them). Servers run on
# SERVER_CORES, wrk on WRK_CORES; each run lasts DURATION. Only loopback.
set -euo pipefail

bin=${1:-build/bench/scribreld}
bin=$(realpath "$bin")
SERVER_CORES=${SERVER_CORES:-0-3}
WRK_CORES=${WRK_CORES:-8-11}
WRK_THREADS=${WRK_THREADS:-4}
CONNECTIONS=${CONNECTIONS:-64}
DURATION=${DURATION:-10s}
OURS_PORT=${OURS_PORT:-18480}
NGINX_PORT=${NGINX_PORT:-18481}
workers=$(taskset -c "$SERVER_CORES" nproc)

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/static" "$work/nginx"
# nginx's workers run as nobody: they must reach the files too.
chmod 755 "$work" "$work/static"
head -c 10240 /dev/urandom >"$work/static/10k.bin"
head -c 1048576 /dev/urandom >"$work/static/1m.bin"

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    client_body_temp_path $work/nginx;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$NGINX_PORT;
        root $work/static;
    }
}
CONF

taskset -c "$SERVER_CORES" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
(cd "$work" && exec taskset -c "$SERVER_CORES" "$bin" --port "$OURS_PORT" --data-dir "$work/data" 2>"$work/scribreld.log") &
pids+=($!)

for port in "$OURS_PORT" "$NGINX_PORT"; do
    for _ in $(seq 50); do
        curl -sf -o /dev/null "http://127.0.0.1:$port/10k.bin" && break
        sleep 0.1
    done
    for f in 10k.bin 1m.bin; do
        curl -sf "http://127.0.0.1:$port/$f" | cmp -s - "$work/static/$f" || {
            echo "port $port does not serve $f" >&2
            exit 1
        }
    done
done

rps() {
    taskset -c "$WRK_CORES" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"$DURATION" "$1" |
        awk '/Requests\/sec/ {print $2} /Non-2xx|Socket errors/ {print "warning: " $0 > "/dev/stderr"}'
}

echo "| file | scribreld req/s | nginx req/s | ratio |"
echo "|---|---|---|---|"
for f in 10k.bin 1m.bin; do
    ours=$(rps "http://127.0.0.1:$OURS_PORT/$f")
    theirs=$(rps "http://127.0.0.1:$NGINX_PORT/$f")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')
    echo "| $f | $ours | $theirs | $ratio |"
done
