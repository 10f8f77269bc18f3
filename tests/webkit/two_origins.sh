#!/bin/sh
# two_origins.sh VELARD_BROWSER DIR PAGE EVAL: serves DIR twice over
# loopback HTTP, as two origins (A = http://127.0.0.1:P1 and
# B = http://localhost:P2), loads A's PAGE in the browser and runs EVAL
# there with B's origin as its argument: EVAL("http://localhost:P2").
# Prints the browser's output; exits with its status. Run under its own X
# server.
set -u
browser=$1 dir=$2 page=$3 eval=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d) || exit 1
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
for name in a b; do
  python3 "$here/serve.py" 127.0.0.1 "$dir" >"$work/$name" &
  pids="$pids $!"
done
i=0
while [ ! -s "$work/a" ] || [ ! -s "$work/b" ]; do
  if [ "$i" -ge 100 ]; then echo "FAIL the HTTP servers did not start"; exit 1; fi
  sleep 0.05
  i=$((i + 1))
done
a=$(head -n 1 "$work/a") b=$(head -n 1 "$work/b")
"$browser" --timeout 90 --eval "$eval('http://localhost:$b')" "http://127.0.0.1:$a/$page"
