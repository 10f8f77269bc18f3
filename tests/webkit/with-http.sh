#!/bin/sh
# with-http.sh DIR COMMAND...: serves the files of DIR over HTTP on loopback
# (a free port) while COMMAND runs, for pages that must share an origin (a
# page file is an origin of its own). In COMMAND's arguments @PORT@ stands
# for the port: http://127.0.0.1:@PORT@/ is one origin, http://localhost:@PORT@/
# another. Exits with COMMAND's status.
set -u
root=$1
shift
dir=$(mktemp -d) || exit 1
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$root" >"$dir/log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
port=""
i=0
while [ -z "$port" ]; do
  port=$(sed -n 's/^Serving HTTP on .* port \([0-9]*\) .*/\1/p' "$dir/log")
  if [ -z "$port" ] && { ! kill -0 "$server" 2>/dev/null || [ "$i" -ge 100 ]; }; then
    echo "with-http.sh: the HTTP server did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  [ -n "$port" ] || sleep 0.05
  i=$((i + 1))
done
for arg in "$@"; do
  set -- "$@" "$(printf '%s' "$arg" | sed "s/@PORT@/$port/g")"
  shift
done
"$@"
