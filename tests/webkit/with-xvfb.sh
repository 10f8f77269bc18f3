#!/bin/sh
# with-xvfb.sh COMMAND...: runs COMMAND on an X server of its own (Xvfb),
# which ends with it. Each test gets its own server, since real clicks go
# through the server's one pointer; -displayfd lets Xvfb pick a free display
# itself, so tests can start in parallel. The screen is large enough for a
# window that shows the keyboard at twice its size. Exits with COMMAND's
# status.
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
i=0
while [ ! -s "$dir/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$i" -ge 100 ]; then
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
  i=$((i + 1))
done
DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
unset WAYLAND_DISPLAY
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$status"
