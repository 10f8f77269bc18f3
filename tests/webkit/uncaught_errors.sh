#!/bin/sh
# uncaught_errors.sh VELARD_BROWSER: every error a page leaves uncaught is
# reported once, with its page, line and message, and makes the browser
# exit 1; an error the page catches is not reported. One line per case of
# uncaught_errors.html. Run under its own X server.
set -u
browser=$1
here=$(cd "$(dirname "$0")" && pwd)
page="file://$here/uncaught_errors.html"
status=0
fail() { echo "FAIL $*"; status=1; }

# run CASE URL [OPTIONS...]: sets out (both streams) and rc.
run() {
  name=$1 url=$2
  shift 2
  out=$("$browser" --timeout 30 "$@" "$url" 2>&1)
  rc=$?
}
reports() { printf '%s\n' "$out" | grep -c 'uncaught exception at'; }

run api "$page?case=api"
line=$(printf '%s\n' "$out" | sed -n 's/^the API is called at line \([0-9]*\)$/\1/p')
printf '%s\n' "$out" |
  grep -qx "velard-browser: uncaught exception at $page\(?case=api\)\{0,1\}:$line: Error: Invalid argument type" &&
  [ "$rc" = 1 ] && [ "$(reports)" = 1 ] || fail "api: not reported at the page's line $line (status $rc): $out"

run import "$page?case=import"
printf '%s\n' "$out" | grep -q "uncaught exception at $page[^:]*: a module .* cannot be loaded" &&
  [ "$rc" = 1 ] && ! printf '%s\n' "$out" | grep -q FAIL ||
  fail "import: the failed import is not reported (status $rc): $out"

run count "$page?case=count" --eval "new Promise((resolve) => setTimeout(resolve, 100, 'waited'))"
printf '%s\n' "$out" | grep -q 'Error: first uncaught' &&
  printf '%s\n' "$out" | grep -q 'Error: second uncaught' &&
  printf '%s\n' "$out" | grep -qxF 'velard-browser: the pages left 2 uncaught exceptions' &&
  [ "$(reports)" = 2 ] && [ "$rc" = 1 ] ||
  fail "count: not exactly the two uncaught errors reported (status $rc): $out"

out=$("$here/with-http.sh" "$here" "$browser" --timeout 30 --eval done \
      "http://127.0.0.1:@PORT@/uncaught_errors.html?case=caught" 2>&1)
rc=$?
printf '%s\n' "$out" | grep -qxF 'caught errors done' && [ "$(reports)" = 0 ] && [ "$rc" = 0 ] &&
  ! printf '%s\n' "$out" | grep -q FAIL ||
  fail "caught: a caught error was reported (status $rc): $out"

[ "$status" = 0 ] && echo "PASS every uncaught error reported once, at its line; caught ones not"
exit "$status"
