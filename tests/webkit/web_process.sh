#!/bin/sh
# web_process.sh VELARD_BROWSER PAGE: what the browser's web process is
# allowed and what it says when it ends. While PAGE (a page that never
# ends after its first line) runs: started by root, the web process holds no capability (not
# root's); then it gets SIGSEGV, as a native crash would give it, and the
# run must name the signal and the page and fail. Run under its own X server.
set -u
browser=$1 page=$2
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
status=0
fail() { echo "FAIL $*"; status=1; }

"$browser" --timeout 30 "$page" >"$out" 2>&1 &
pid=$!
# descendants PID: every process below PID.
descendants() {
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants "$child"
  done
}
web=""
i=0
while [ -z "$web" ] && [ "$i" -lt 200 ]; do
  for p in $(descendants "$pid"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && web=$p
  done
  [ -n "$web" ] || sleep 0.05
  i=$((i + 1))
done
[ -n "$web" ] || { kill "$pid"; echo "FAIL no web process started: $(cat "$out")"; exit 1; }
# The page's first line comes once its script runs, so the extension has
# started (capabilities dropped, fatal-signal handler set).
i=0
until grep -q "page ready" "$out"; do
  [ "$i" -lt 600 ] || { kill "$pid"; echo "FAIL the page never ran: $(cat "$out")"; exit 1; }
  sleep 0.05
  i=$((i + 1))
done
if [ "$(id -u)" = 0 ]; then
  caps=$(sed -n 's/^CapEff:[[:space:]]*//p' "/proc/$web/status")
  [ "$caps" = 0000000000000000 ] || fail "the web process of root holds the capabilities $caps"
fi
kill -SEGV "$web"
wait "$pid"
rc=$?
grep -q "render-host: the web process ends on signal 11 (SIGSEGV) in the page file://.*$(basename "$page")" "$out" ||
  fail "the web process did not name the signal and the page: $(cat "$out")"
grep -q "velard-browser: the web process crashed in the page file://.*$(basename "$page")" "$out" ||
  fail "the browser did not name the page of the crash: $(cat "$out")"
[ "$rc" = 1 ] || fail "the browser exited $rc after the crash"
[ "$status" = 0 ] && echo "PASS the web process holds no capability of root and names the signal that ends it"
exit "$status"
