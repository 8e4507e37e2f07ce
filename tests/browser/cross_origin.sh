#!/usr/bin/env bash
# A page served from one loopback port calls scribreld on another from headless
# Chromium: the health probe, a create, a listing, a read, an update and a
# delete (create, update and delete are preflighted). Skips (77) when no
# Chromium is found on PATH or in $CHROMIUM.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$browser" ] || { echo "no chromium on PATH: skipped"; exit 77; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
api=$(free_port)
page=$(free_port)
mkdir "$work/run" "$work/page"
cp "$here/cross_origin.html" "$work/page/index.html"
(cd "$work/run" && exec "$binary" --port "$api" 2>"$work/server.log") &
pids+=($!)
(cd "$work/page" && exec python3 -m http.server "$page" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
for _ in $(seq 100); do
  grep -q "Server starting" "$work/server.log" 2>/dev/null && python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$page/')" 2>/dev/null && break
  sleep 0.1
done

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work/profile" --virtual-time-budget=5000)
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
dom=$(timeout 60 "$browser" "${flags[@]}" --dump-dom "http://127.0.0.1:$page/index.html?api=$api" 2>/dev/null)

want='health 200 {"status":"ok"}
create 201 {"name":"xo","content":"from another origin"}
list 200 ["xo"]
read 200 {"name":"xo","content":"from another origin"}
update 200 {"name":"xo","content":"updated"}
delete 204'
got=$(printf '%s' "$dom" | python3 -c 'import sys,re,html; m=re.search(r"<pre id=\"out\">(.*?)</pre>", sys.stdin.read(), re.S); print(html.unescape(m.group(1)) if m else "no result")')
if [ "$got" != "$want" ]; then
  echo "page saw:"; echo "$got"; echo "server log:"; cat "$work/server.log"; exit 1
fi
echo "cross-origin calls from headless Chromium: ok"
