#!/usr/bin/env bash
# The editor's first load in bytes: the page and what it names (stylesheet,
# script, preloaded chunks, icon), fetched from scribreld serving the built
# static/ (make web), once as a client that sends no Accept-Encoding and once
# as one that allows gzip. Prints each file's body size both ways and the sums
# (bodies only, without the heads).
#
#   bench/static/first_load.sh [path/to/scribreld]   (default build/release/scribreld)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(realpath "${1:-$root/build/release/scribreld}")
[ -f "$root/static/index.html" ] || { echo "no static/index.html (make web)" >&2; exit 1; }
source "$root/bench/ports.sh"
work=$(mktemp -d)
port=$(free_port)
(cd "$root" && exec "$bin" --port "$port" --data-dir "$work/data" 2>"$work/log") &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$work"' EXIT
wait_port "$port"

size() {  # path [curl args]: the body's size in bytes and its Content-Encoding
    local p=$1
    shift
    curl -sf -o "$work/body" -D "$work/head" "$@" "http://127.0.0.1:$port/$p"
    printf '%s %s' "$(wc -c <"$work/body")" "$(awk -F': ' 'tolower($1) == "content-encoding" {print $2}' "$work/head" | tr -d '\r')"
}
curl -sf "http://127.0.0.1:$port/" -o "$work/index.html"
files=("" $(grep -o '\(src\|href\)="[^"]*"' "$work/index.html" | sed 's/.*="\(.*\)"/\1/'))
echo "| file | plain bytes | with Accept-Encoding: gzip | coding |"
echo "|---|---|---|---|"
plain_sum=0 gzip_sum=0
for f in "${files[@]}"; do
    read -r plain _ <<<"$(size "$f")"
    read -r coded coding <<<"$(size "$f" -H 'Accept-Encoding: gzip')"
    echo "| /$f | $plain | $coded | ${coding:-none} |"
    plain_sum=$((plain_sum + plain))
    gzip_sum=$((gzip_sum + coded))
done
echo "| total | $plain_sum | $gzip_sum | |"
