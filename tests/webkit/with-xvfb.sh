#!/bin/sh
# with-xvfb.sh COMMAND...: runs COMMAND on an X server of its own (Xvfb),
# which ends with it. Each test gets its own server, since real clicks go
# through the server's one pointer; -displayfd lets Xvfb pick a free display
# itself, so tests can start in parallel. Xvfb writes the display's number
# to that descriptor once the server accepts clients: the script waits for
# that line on a pipe (or for the pipe to close when Xvfb fails), however
# long a loaded machine takes, bounded only by the test's own time limit.
# The screen is large enough for a window that shows the keyboard at twice
# its size. Exits with COMMAND's status.
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
display=""
read -r display <"$dir/display"
case "$display" in
  '' | *[!0-9]*)
    echo "with-xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    exit 1
    ;;
esac
DISPLAY=":$display"
export DISPLAY
unset WAYLAND_DISPLAY
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$status"
